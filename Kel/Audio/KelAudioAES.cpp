/*
 * Suppresses loudspeaker echo and noise in microphone frames, working on overlapping windowed
 * blocks in the frequency domain. Reference updates convert the played audio to the suppressor's
 * rate, analyse it and write samples and voice decisions into two rings. Each microphone frame
 * then goes through echo detection and delay estimation, which decide where in those rings to
 * read, and through one ProcessBlock call per 10 ms block. Both paths hold the mutex of the
 * record, since they share the rings, the detector and the estimator state. Float arrays live in
 * one pool that Carve divides and Initialise clears, so their order in the pool matters.
 */
#include "Kel/Audio/KelAudioAES.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Os/KelLog.h"

namespace {

// The count has to agree with the transform length that Construct derives from the same rate: 64
// bands end at bin 512 (N = 1024), 48 at 256 (N = 512) and 32 at 128 (N = 256). A larger count
// would make BandMean read past the spectrum. Zero marks an unsupported rate, which Construct
// refuses.
KelInt BandCountFor(KelUint rate) {
    switch (rate) {
    case 48000:
    case 44100:
    case 32000:
        return 64;
    case 16000:
    case 22050:
    case 24000:
        return 48;
    case 8000:
    case 11025:
        return 32;
    default:
        return 0;
    }
}

// The fixed band layout: band 0 is bins 2 to 3; 31 bands of 4 bins up to
// 128; 16 of 8 up to 256; 16 of 16 up to 512.
void BandRange(KelInt b, KelInt *first, KelInt *end) {
    if (b == 0) {
        *first = 2;
        *end = 4;
    } else if (b < 32) {
        *first = 4 * b;
        *end = *first + 4;
    } else if (b < 48) {
        *first = 128 + 8 * (b - 32);
        *end = *first + 8;
    } else {
        *first = 256 + 16 * (b - 48);
        *end = *first + 16;
    }
}

// Precomputes what BandMean and Spread need per band. Band 1, for example, covers bins 4 to 7, so
// its centre is 6 and its norm 0.25. centreNorm is the inverse distance to the next centre:
// centres 3 and 6 give 1/3. Entries past the band count get neutral values.
void FillBandTables(KelAudioAES *a) {
    const KelInt n = static_cast<KelInt>(a->bandCount);
    for (KelInt b = 0; b < kelAudioAesMaxBands; ++b) {
        if (b < n) {
            BandRange(b, &a->bandFirst[b], &a->bandEnd[b]);
            a->bandCentre[b] = (a->bandFirst[b] + a->bandEnd[b]) / 2;
            a->bandNorm[b] = 1.0f / static_cast<float>(a->bandEnd[b] - a->bandFirst[b]);
            a->bandWidth[b] = static_cast<float>(a->bandEnd[b] - a->bandFirst[b]);
        } else {
            a->bandFirst[b] = a->bandEnd[b] = 0;
            a->bandCentre[b] = 0;
            a->bandNorm[b] = 1.0f;
            a->bandWidth[b] = 1.0f;
        }
    }
    for (KelInt b = 0; b < kelAudioAesMaxBands; ++b) {
        a->centreNorm[b] = (b + 1 < n) ? 1.0f / static_cast<float>(a->bandCentre[b + 1] - a->bandCentre[b]) : 1.0f;
    }
}

// Bins 0 and 1 and the topmost bin lie in no band, so they never enter a band mean.
float BandMean(const KelAudioAES *a, const float *bins, KelInt b) {
    float sum = 0.0f;
    for (KelInt k = a->bandFirst[b]; k < a->bandEnd[b]; ++k) {
        sum += bins[k];
    }
    return sum * a->bandNorm[b];
}

// Spreads per-band values to bins by linear interpolation between band centres.
void Spread(const KelAudioAES *a, const float *band, float *bins) {
    const KelInt nb = static_cast<KelInt>(a->halfFft) + 1;
    const KelInt n = static_cast<KelInt>(a->bandCount);
    bins[0] = 0.0f;
    bins[1] = 0.0f;
    // Bins 2 and 3 lie at or below the first centre, where there is nothing to interpolate from,
    // so they take band 0 unchanged.
    for (KelInt k = 2; k <= a->bandCentre[0] && k < nb; ++k) {
        bins[k] = band[0];
    }
    for (KelInt b = 0; b + 1 < n; ++b) {
        for (KelInt k = a->bandCentre[b]; k < a->bandCentre[b + 1]; ++k) {
            // The weight grows from 0 at one centre towards 1 at the next. Bin 4 lies between
            // centres 3 and 6, so w = 1/3 and it gets two thirds of band 0 and one third of band
            // 1.
            const float w = static_cast<float>(k - a->bandCentre[b]) * a->centreNorm[b];
            bins[k] = (1.0f - w) * band[b] + w * band[b + 1];
        }
    }
    for (KelInt k = a->bandCentre[n - 1]; k < nb; ++k) {
        bins[k] = band[n - 1];
    }
}

// The packed spectrum holds N floats for N/2 + 1 bins. The first and the last bin are purely real
// and sit at index 0 and N - 1; the bins between them are pairs at 2k - 1 and 2k. Code that walks
// the pairs therefore runs from 1 to h - 1 and treats the two ends on their own.
void PowerSpectrum(const KelAudioAES *a, const float *spec, float *power) {
    const KelUint h = a->halfFft;
    power[0] = spec[0] * spec[0];
    for (KelUint k = 1; k < h; ++k) {
        const float re = spec[2 * k - 1], im = spec[2 * k];
        power[k] = re * re + im * im;
    }
    power[h] = spec[2 * h - 1] * spec[2 * h - 1];
}

// Real and imaginary parts of bin k (1 .. N/2 - 1) in the packed spectrum.
inline float &Re(float *spec, KelUint k) { return spec[2 * k - 1]; }
inline float &Im(float *spec, KelUint k) { return spec[2 * k]; }

// Weights each bin 2:1:1 against its two neighbours. The output must be a separate array, because
// a bin written in place would feed its smoothed value into the next one.
void SmoothFloor(const KelAudioAES *a, const float *n, float *out) {
    const KelUint h = a->halfFft;
    out[0] = n[0];
    out[h] = n[h];
    for (KelUint k = 1; k < h; ++k) {
        out[k] = (2.0f * n[k] + n[k - 1] + n[k + 1]) * 0.25f;
    }
}

// Carves every float array out of one block; with base null only counts.
KelSizeT Carve(KelAudioAES *a, float *base) {
    const KelSizeT N = a->fftLength, nb = a->halfFft + 1, nbands = a->bandCount;
    KelSizeT used = 0;
    auto take = [&](float **p, KelSizeT n) {
        if (base != nullptr) {
            *p = base + used;
        }
        used += n;
    };
    // Initialise clears the pool by address, from refBlock up to window, so refBlock has to stay
    // first and window has to follow the arrays that need clearing. Construct calls Carve twice,
    // once to count and once to hand out pointers, and both passes must take the same sizes.
    take(&a->refBlock, N);
    take(&a->micBlock, N);
    take(&a->micSpectrum, N);
    take(&a->refSpectrum, N);
    take(&a->comfortA, N);
    take(&a->comfortB, N);
    take(&a->synthesis, N);
    take(&a->scratch, N);
    for (KelInt i = 0; i < kelAudioAesHistoryDepth; ++i) {
        take(&a->micPower[i], nb);
        take(&a->refPower[i], nb);
    }
    for (float **p : {&a->refFloor, &a->refFloorSmooth, &a->micFloor, &a->micFloorSmooth, &a->couplingBin, &a->gain,
                      &a->comfortGainA, &a->comfortGainC, &a->nsPower, &a->nsFloor, &a->nsGain, &a->comfortPower,
                      &a->smoothed}) {
        take(p, nb);
    }
    for (KelInt i = 0; i < kelAudioAesSmoothDepth; ++i) {
        take(&a->smoothRaw[i], nb);
    }
    for (float **p : {&a->micBandNoise, &a->micBandNoiseCopy, &a->comfortGainABand, &a->nsBandPower, &a->nsBandNoise,
                      &a->nsBandGain}) {
        take(p, nbands);
    }
    take(&a->overlap, a->blockLength);
    take(&a->micFrame, a->frameLength);
    take(&a->refRing, a->ringLength);
    take(&a->window, a->windowLength);
    return used;
}

// Derives the noise stage's gain law from its target in dB. A target of -12 with nsConstant6 at 6
// gives a floor gain of 10^(-0.6) = 0.251, a scale of 0.780 and an exponent of 0.48.
void SetNoiseParameters(KelAudioAES *a) {
    const float T = a->nsTarget;
    a->nsFloorGain = std::pow(10.0f, T / 20.0f);
    a->nsScale = std::pow(10.0f, a->nsConstant6 * T / ((39.3333f - a->nsConstant6) * 20.0f));
    a->nsExponent = -0.04f * T;
}

// Returns the processing state to its start. SetAesOn and Reset call it with the mutex held, while
// Construct calls it before the record is handed out. The buffers and the three sub-objects must
// exist by then. The on/off flag and the stream count are left alone.
void Initialise(KelAudioAES *a) {
    const KelUint nb = a->halfFft + 1, W = a->windowLength, L = a->blockLength;
    a->micFloorCount = 0;
    a->refFloorCount = 0;
    // The frame length cancels out, because initialWritePos already contains it: writing begins at
    // L plus the constructor's blockLength, and the ring before that point holds zeros.
    a->refWritePos = static_cast<KelInt64>(a->initialWritePos) + L - a->frameLength;
    a->refReadPos = 0;
    // The second modulo keeps the index in range even for a delay of 0, where the first one yields
    // -1.
    a->decisionWritePos = ((a->delayBlocks - 1) % kelAudioAesDecisionRing + kelAudioAesDecisionRing) %
                          kelAudioAesDecisionRing;
    a->decisionReadPos = 0;
    a->micPowerLevel = 1.0f;
    a->micPowerFloor = 256.0f;
    for (KelUint i = 0; i < W; ++i) {
        // This sine window is applied before the forward transform and again after the inverse
        // one. With blocks advancing by half a window the two squared weights at any sample are
        // sin² and cos², which add up to 1, so overlap-add restores the level of an unchanged
        // signal.
        a->window[i] = std::sin(static_cast<float>(M_PI) / static_cast<float>(W) * (static_cast<float>(i) + 0.5f));
    }
    FillBandTables(a);
    a->comfortState[0] = 3147;
    // Every value derives from the one before it, so the sequence restarts identically after each
    // reset.
    for (KelUint i = 1; i < W; ++i) {
        a->comfortState[i] = KelAudioComfortNoiseNext(a->comfortState[i - 1]);
    }
    // Everything but the window back to zero, then the starting values.
    std::fill(a->refBlock, a->window, 0.0f);
    // The two fills leave out the window, which has just been computed. The window is currently
    // the last array in the pool, so this second range is empty; it covers arrays that are carved
    // after it.
    std::fill(a->window + W, a->pool + a->poolFloats, 0.0f);
    std::fill(a->couplingBin, a->couplingBin + nb, 1.0f);
    std::fill(a->refFloor, a->refFloor + nb, 0.001f);
    std::fill(a->refFloorSmooth, a->refFloorSmooth + nb, 0.001f);
    std::fill(a->micFloor, a->micFloor + nb, 0.001f);
    std::fill(a->micFloorSmooth, a->micFloorSmooth + nb, 0.001f);
    std::fill(a->nsGain, a->nsGain + nb, 1.0f);
    std::fill(a->nsFloor, a->nsFloor + nb, 1e-6f);
    for (float *p : {a->micBandNoise, a->micBandNoiseCopy, a->nsBandPower, a->nsBandNoise}) {
        std::fill(p, p + a->bandCount, 1e-6f);
    }
    std::fill(a->comfortGainABand, a->comfortGainABand + a->bandCount, 1.0f);
    std::fill(a->nsBandGain, a->nsBandGain + a->bandCount, 1.0f);
    std::memset(a->refSpeech, 0, sizeof(a->refSpeech));
    std::memset(a->refVoiced, 0, sizeof(a->refVoiced));
    std::memset(a->refActivity, 0, sizeof(a->refActivity));
    std::memset(a->currentRefSpeech, 0, sizeof(a->currentRefSpeech));
    for (KelInt32 *h : {a->micSpeechHist, a->micVoicedHist, a->micActivityHist, a->refSpeechHist, a->refVoicedHist,
                        a->refActivityHist}) {
        std::memset(h, 0, sizeof(KelInt32) * 5);
    }
    a->smoothCounter = 0;
    a->nsSmoothCount = 0;
    // The three derived values below are what SetNoiseParameters yields for this target of -12 and
    // constant of 6, so a change here has to be carried over to them.
    a->nsTarget = -12.0f;
    a->nsConstant6 = 6.0f;
    a->nsConstant = 1.678804f;
    a->nsFloorGain = 0.25118864f;
    a->nsScale = 0.7798299f;
    a->nsExponent = 0.48f;
    a->nsFirstFrame = 1;
    std::memset(a->diagNoiseDb, 0, sizeof(a->diagNoiseDb));
    std::memset(a->diagTarget, 0, sizeof(a->diagTarget));
    a->lastOutputRatio = 0.0f;
    KelAudioEchoDetectorReset(a->echoDetector);
    KelAppRendererAudioInfoReset(a->spkInfo);
    KelAppCapturerAudioInfoReset(a->micInfo);
}

// Serves both Destruct and a failed Construct, so it has to cope with a half-built record: each
// part is released only if it exists, and its marker is cleared afterwards. For the transform a
// non-zero length is that marker. The allocator must be given the same sizes that were requested
// in Construct.
void FreeAll(KelAudioAES *a) {
    KelAllocator *al = a->allocator;
    if (a->pool != nullptr) {
        KelAllocatorDeallocate(al, a->pool, sizeof(float) * a->poolFloats);
        a->pool = nullptr;
    }
    if (a->comfortState != nullptr) {
        KelAllocatorDeallocate(al, a->comfortState, sizeof(KelUint32) * a->windowLength);
        a->comfortState = nullptr;
    }
    for (KelInt16 **p : {&a->refMono, &a->refAtRate}) {
        if (*p != nullptr) {
            KelAllocatorDeallocate(al, *p, sizeof(KelInt16) * kelAudioInfoScratchSamples);
            *p = nullptr;
        }
    }
    if (a->echoDetector != nullptr) {
        KelAudioEchoDetectorDestruct(a->echoDetector);
        KelAllocatorDeallocate(al, a->echoDetector, sizeof(KelAudioEchoDetector));
        a->echoDetector = nullptr;
    }
    if (a->spkInfo != nullptr) {
        KelAppRendererAudioInfoDestruct(a->spkInfo);
        KelAllocatorDeallocate(al, a->spkInfo, sizeof(KelAppRendererAudioInfo));
        a->spkInfo = nullptr;
    }
    if (a->micInfo != nullptr) {
        KelAppCapturerAudioInfoDestruct(a->micInfo);
        KelAllocatorDeallocate(al, a->micInfo, sizeof(KelAppCapturerAudioInfo));
        a->micInfo = nullptr;
    }
    if (a->refResampler != nullptr) {
        KelAudioResamplerDestruct(a->refResampler);
        KelAllocatorDeallocate(al, a->refResampler, sizeof(KelAudioResampler));
        a->refResampler = nullptr;
    }
    if (a->fft.length != 0) {
        KelAudioRFFTDestruct(&a->fft);
        a->fft.length = 0;
    }
}

// Allocates and constructs in one step. If the constructor fails, the memory goes straight back
// and the result is null, so FreeAll only meets sub-objects that were fully constructed.
template <typename T, typename Ctor>
T *Owned(KelAllocator *al, Ctor ctor) {
    void *p = KelAllocatorAllocate(al, sizeof(T));
    if (p == nullptr) {
        return nullptr;
    }
    T *r = ctor(static_cast<T *>(p));
    if (r == nullptr) {
        KelAllocatorDeallocate(al, p, sizeof(T));
    }
    return r;
}

bool NullRecord(const KelAudioAES *aes, const char *function) {
    if (aes == nullptr) {
        KEL_LOG_ERROR(kelAudioAecLogCategory, "%s: Input AES is null.", function);
        return true;
    }
    return false;
}

// Comfort-noise generator: advances the register by one block and writes
// the windowed noise block (W samples) into out.
void ComfortNoiseBlock(KelAudioAES *a, float *out) {
    const KelUint W = a->windowLength, L = a->blockLength;
    KelUint32 *s = a->comfortState;
    // Keeps the newest L values as the older half and generates L new ones behind them. Successive
    // noise blocks thus overlap by half a window just as the microphone blocks do, and the fill
    // stays continuous through overlap-add.
    std::memmove(s, s + (W - L), sizeof(KelUint32) * L);
    for (KelUint i = W - L; i < W; ++i) {
        s[i] = KelAudioComfortNoiseNext(s[i - 1]);
    }
    for (KelUint i = 0; i < W; ++i) {
        // The low 16 bits, shifted down by 32768, give noise between -32768 and 32767.
        const KelInt v = static_cast<KelInt>(s[i] & 0xffffu);
        out[i] = static_cast<float>(v - 32768) * a->window[i];
    }
}

// Takes block j through the chain: decisions, spectra, floors, coupling, gains, comfort fill,
// noise reduction and synthesis. The caller sets both read positions beforehand and moves them on
// between blocks. The order of the steps matters: the gains read the coupling and floors updated
// just before them, whereas the noise-stage floors are updated after use and take effect in the
// next block.
void ProcessBlock(KelAudioAES *a, KelUint j, const KelInt32 *micSpeech, const KelInt32 *micVoiced,
                  const KelInt32 *micActivity, float G, KelInt32 E, KelInt16 *out) {
    const KelUint L = a->blockLength, W = a->windowLength, N = a->fftLength, h = a->halfFft, nb = h + 1;
    const KelInt nbands = static_cast<KelInt>(a->bandCount);
    constexpr KelInt ring = kelAudioAesDecisionRing;
    // 7. Decision histories.
    for (KelInt i = 0; i < 5; ++i) {
        // The reference histories are rebuilt from the ring for each block and not shifted,
        // because the read position may jump whenever the estimated delay changes. Index 4 is the
        // entry at the read position and index 0 the one four places further on.
        const KelInt p = (a->decisionReadPos + i) % ring;
        a->refSpeechHist[4 - i] = a->refSpeech[p];
        a->refVoicedHist[4 - i] = a->refVoiced[p];
        a->refActivityHist[4 - i] = a->refActivity[p];
    }
    for (KelInt i = 4; i > 0; --i) {
        a->micSpeechHist[i] = a->micSpeechHist[i - 1];
        a->micVoicedHist[i] = a->micVoicedHist[i - 1];
        a->micActivityHist[i] = a->micActivityHist[i - 1];
    }
    a->micSpeechHist[0] = micSpeech[j];
    a->micVoicedHist[0] = micVoiced[j];
    a->micActivityHist[0] = micActivity[j];
    KelInt32 *ms = a->micSpeechHist;
    // Bridges a single silent block between two speech blocks, turning 1 0 1 into 1 1 1. The
    // change is made in the history itself and so travels along with later shifts. Without it the
    // noise floors could learn from a short gap within speech.
    if (ms[0] && ms[2] && !ms[1]) {
        ms[1] = 1;
    } else if (ms[1] && ms[3] && !ms[2]) {
        ms[2] = 1;
    }
    if (ms[2] && ms[4] && !ms[3]) {
        ms[3] = 1;
    }
    a->currentRefSpeech[j] = a->refSpeech[a->decisionReadPos];

    // 8. Reference and microphone blocks.
    float refMax = 0.0f, micMax = 0.0f;
    for (KelUint i = 0; i < W; ++i) {
        // The modulo lets the window run over the end of the ring back to its beginning.
        const float v = a->refRing[(a->refReadPos + i) % a->ringLength];
        a->refBlock[i] = v;
        refMax = std::max(refMax, std::fabs(v));
    }
    // The block slides by L samples, so it holds the previous L samples followed by the new ones.
    std::memmove(a->micBlock, a->micBlock + L, sizeof(float) * (W - L));
    std::memcpy(a->micBlock + (W - L), a->micFrame + j * L, sizeof(float) * L);
    for (KelUint i = 0; i < W; ++i) {
        micMax = std::max(micMax, std::fabs(a->micBlock[i]));
    }
    // The blocks hold whole sample values, so this is true as soon as one sample is not zero.
    // Digital silence thus does not drag the noise floors towards zero.
    const bool refActive = static_cast<KelInt>(refMax) != 0;
    const bool micActive = static_cast<KelInt>(micMax) != 0;

    // 9. Windowed transforms and power spectra.
    for (KelUint i = 0; i < W; ++i) {
        a->scratch[i] = a->refBlock[i] * a->window[i];
    }
    // The transform is longer than the window: at 16 kHz the window is 320 samples and N is 512,
    // so 192 zeros follow. The microphone transform below refills only the first W values and
    // relies on the same zeros.
    std::fill(a->scratch + W, a->scratch + N, 0.0f);
    KelAudioRFFTForwardTransform(&a->fft, a->scratch, N, a->refSpectrum);
    for (KelUint i = 0; i < W; ++i) {
        a->scratch[i] = a->micBlock[i] * a->window[i];
    }
    KelAudioRFFTForwardTransform(&a->fft, a->scratch, N, a->micSpectrum);
    PowerSpectrum(a, a->refSpectrum, a->refPower[0]);
    PowerSpectrum(a, a->micSpectrum, a->micPower[0]);

    // 10. Five-block smoothing of the microphone power.
    ++a->smoothCounter;
    std::memcpy(a->smoothRaw[(a->smoothCounter + 1) % kelAudioAesSmoothDepth], a->micPower[0], sizeof(float) * nb);
    // The ring of raw spectra is full only after five blocks, so until then the unsmoothed
    // spectrum is used. From the sixth block on the result is averaged over five blocks and then
    // over up to five neighbouring bins, with three at the edges and none at the two end bins.
    if (a->smoothCounter <= 5) {
        std::memcpy(a->smoothed, a->micPower[0], sizeof(float) * nb);
    } else {
        for (KelUint k = 0; k < nb; ++k) {
            float s = 0.0f;
            for (KelInt i = 0; i < kelAudioAesSmoothDepth; ++i) {
                s += a->smoothRaw[i][k];
            }
            a->scratch[k] = s * 0.2f;
        }
        a->smoothed[0] = a->scratch[0];
        a->smoothed[h] = a->scratch[h];
        a->smoothed[1] = (a->scratch[0] + a->scratch[1] + a->scratch[2]) / 3.0f;
        a->smoothed[h - 1] = (a->scratch[h - 2] + a->scratch[h - 1] + a->scratch[h]) / 3.0f;
        for (KelUint k = 2; k + 2 <= h; ++k) {
            a->smoothed[k] =
                (a->scratch[k - 2] + a->scratch[k - 1] + a->scratch[k] + a->scratch[k + 1] + a->scratch[k + 2]) * 0.2f;
        }
    }

    // 11. Noise floors, from the spectra of 9 blocks ago.
    const bool micRecent = ms[0] || ms[1] || ms[2] || ms[3];
    const bool micAny = micRecent || ms[4];
    if (refActive || micActive) {
        const float *Pref = a->refPower[kelAudioAesHistoryDepth - 1];
        const float *Pmic = a->micPower[kelAudioAesHistoryDepth - 1];
        if (refActive) {
            const bool refSilent = !(a->refSpeechHist[0] || a->refSpeechHist[1] || a->refSpeechHist[2] ||
                                     a->refSpeechHist[3] || a->refSpeechHist[4]);
            for (KelUint k = 0; k < nb; ++k) {
                float &n = a->refFloor[k];
                const float v = Pref[k];
                // During the first 50 updates the floor halves its distance to a lower value;
                // afterwards it closes only a tenth of it. Rises need a reference without speech
                // and are then capped: a floor of 100 that meets a power of 10,000 goes to 102 and
                // not to 149.5.
                if (a->refFloorCount >= 50) {
                    if (n > v) {
                        n = 0.9f * n + 0.1f * v;
                    } else if (refSilent) {
                        n = std::min(1.02f * n, 0.995f * n + 0.005f * v);
                    }
                } else if (n > v) {
                    n = 0.5f * n + 0.5f * v;
                } else if (refSilent) {
                    n = 0.99f * n + 0.01f * v;
                }
                // A floor of exactly zero could never rise again, because the cap of 1.02 times
                // the old value would stay at zero.
                n = std::max(n, 1e-5f);
            }
            SmoothFloor(a, a->refFloor, a->refFloorSmooth);
            a->refFloorCount = std::min(a->refFloorCount + 1, 50u);
        }
        if (micActive && !micAny) {
            // The band noise learns only when none of the last five microphone blocks held speech.
            // The smoothing starts at 0.9 and moves to 0.98 once 25 active blocks have been
            // counted.
            const float al = a->micFloorCount < 25 ? 0.9f : 0.98f;
            float p = 0.0f;
            for (KelUint k = 0; k < nb; ++k) {
                p += Pmic[k];
            }
            p /= static_cast<float>(nb);
            for (KelInt b = 0; b < nbands; ++b) {
                const float x = BandMean(a, Pmic, b);
                float &noise = a->micBandNoise[b];
                if (a->micFloorCount <= 24) {
                    noise = (1.0f - al) * x + al * noise;
                } else if (p < 1.5f * a->micPowerFloor) {
                    // A loud band counts at most as twice the present noise, which limits what
                    // undetected speech can do. With noise 100 and x = 1000 the result is 0.02 *
                    // 0.8 * 200 + 98 = 101.2. The factor 0.8 makes the estimate settle somewhat
                    // below the measured mean.
                    noise = (1.0f - al) * 0.8f * std::min(x, 2.0f * noise) + al * noise;
                }
                a->micBandNoiseCopy[b] = noise;
            }
            if (a->micFloorCount < 50 || p < 1.5f * a->micPowerFloor) {
                a->micPowerFloor = (1.0f - al) * p + al * a->micPowerFloor;
            }
            // The level follows a drop at half the distance per block, but after start-up it
            // climbs by only 1 percent of the difference. RunEchoSuppressor passes it, scaled by
            // the transform length, to the delay estimation of the next frame.
            float &lv = a->micPowerLevel;
            if (a->micFloorCount > 49 && p > lv) {
                lv = 0.01f * p + 0.99f * lv;
            } else if (p > lv) {
                lv = 0.25f * p + 0.75f * lv;
            } else {
                lv = 0.5f * p + 0.5f * lv;
            }
        }
        // Unlike the band noise above, this part also runs during speech: the floor may then fall
        // but not rise. The counter advances here too, so the start-up phase is measured in active
        // blocks, with or without speech. It is raised last, so the branches above still see the
        // old count.
        if (micActive) {
            for (KelUint k = 0; k < nb; ++k) {
                float &n = a->micFloor[k];
                const float v = Pmic[k];
                if (a->micFloorCount > 24) {
                    if (n > v) {
                        n = 0.9f * n + 0.1f * v;
                    } else if (!micAny) {
                        n = std::min(1.02f * n, 0.995f * n + 0.005f * v);
                    }
                } else if (n > v) {
                    n = 0.75f * n + 0.25f * v;
                } else if (!micAny) {
                    n = 0.99f * n + 0.01f * v;
                }
                n = std::max(n, 1e-5f);
            }
            SmoothFloor(a, a->micFloor, a->micFloorSmooth);
            a->micFloorCount = std::min(a->micFloorCount + 1, 50u);
        }
    }

    // 12. Coupling per bin while the block carries echo.
    if (E == 1) {
        for (KelUint k = 0; k < nb; ++k) {
            // The ratio of magnitudes estimates how strongly the reference reaches the microphone
            // in this bin. It rises slowly, since near-end sound inflates it, and falls faster:
            // from H = 1 a ratio of 2 gives 1.03, and a ratio of 0.5 gives 0.9. The small constant
            // avoids a division by zero.
            const float r = std::sqrt(a->micPower[0][k] / (a->refPower[0][k] + 1e-13f));
            float &H = a->couplingBin[k];
            H = r >= H ? 0.97f * H + 0.03f * r : 0.8f * H + 0.2f * r;
        }
    }

    // 13. Comfort noise shaped like the microphone noise (A) and the noise stage's floor (B).
    ComfortNoiseBlock(a, a->scratch);
    std::fill(a->scratch + W, a->scratch + N, 0.0f);
    KelAudioRFFTForwardTransform(&a->fft, a->scratch, N, a->comfortB);
    PowerSpectrum(a, a->comfortB, a->comfortPower);
    float bandC[kelAudioAesMaxBands];
    for (KelInt b = 0; b < nbands; ++b) {
        const float q = BandMean(a, a->comfortPower, b);
        // Dividing the wanted noise power by the power of the generated noise gives a power ratio;
        // its root is the amplitude gain that brings the generated noise to the wanted level. The
        // second gain also carries nsFloorGain, so its fill matches noise that the noise stage has
        // already lowered.
        a->comfortGainABand[b] = std::sqrt(a->micBandNoise[b] / (q + 1e-6f));
        bandC[b] = std::sqrt(a->nsBandNoise[b] / (q + 1e-6f)) * a->nsFloorGain;
    }
    Spread(a, a->comfortGainABand, a->comfortGainA);
    Spread(a, bandC, a->comfortGainC);
    for (KelUint k = 1; k < h; ++k) {
        // Both fills come from the same generated spectrum, which is held in comfortB. A has to be
        // derived first, because B is then scaled in place.
        Re(a->comfortA, k) = Re(a->comfortB, k) * a->comfortGainA[k];
        Im(a->comfortA, k) = Im(a->comfortB, k) * a->comfortGainA[k];
        Re(a->comfortB, k) *= a->comfortGainC[k];
        Im(a->comfortB, k) *= a->comfortGainC[k];
    }
    a->comfortA[0] = a->comfortA[N - 1] = 0.0f;
    a->comfortB[0] = a->comfortB[N - 1] = 0.0f;

    // 14. Suppression gain per bin.
    float *g = a->gain;
    const float *R0 = a->refPower[0], *R1 = a->refPower[1], *R2 = a->refPower[2], *R3 = a->refPower[3];
    for (KelUint k = 0; k < nb; ++k) {
        const float H2 = a->couplingBin[k] * a->couplingBin[k];
        const float nr = a->refFloorSmooth[k], nm = a->micFloorSmooth[k], M = a->micPower[0][k];
        // Echo lingers after the reference has passed, so the three preceding blocks count too,
        // with falling weight. The later history shift must keep slots 0 to 3 in order of age for
        // this.
        const float P = R0[k] + R1[k] + 0.5f * R2[k] + 0.1f * R3[k];
        const float nrH = nr * H2;
        // Allows more gain where the microphone's own noise lies above the reference noise that
        // comes through the coupling, since the noise would hide that much residual echo. It is
        // limited to 10, and to 1 when there is nothing to compare.
        const float f1 = (nm > nrH && nrH > 0.0f) ? std::min(10.0f, std::sqrt(nm / nrH)) : 1.0f;
        const float H2P = H2 * P;
        // Loosens the suppression where the microphone is far stronger than the expected echo,
        // which points to near-end sound. With an expected echo power of 1 and a microphone power
        // of 100 the factor is 0.5 * 10 = 5.
        const float f2 = (M > 10.0f * H2P && H2P > 0.0f) ? std::min(10.0f, 0.5f * std::sqrt(M / H2P)) : 1.0f;
        // Close to 1 while the reference is at its noise floor, and smaller the louder it plays.
        // With nr = 1 and P = 4 this is 0.5, above 0.4472, so the gain becomes 0.707 times f1.
        // With P = 100 it is 0.1, and f2 decides how much of the loss is given back.
        const float r = std::min(1.0f, std::sqrt(nr / (P + 1e-9f)));
        g[k] = a->nearEndOnly ? 1.0f : std::clamp(r * f1 * (r > 0.4472f ? 1.4142f : f2), 0.0f, 1.0f);
    }
    g[0] = g[1] = 0.0f;
    // Runs after the two lowest gains are zeroed, because the pass takes g[0] as its starting
    // neighbour.
    KelAudioAESRemoveIsolatedGainPeaks(g, h);

    // 15. Gains with the block's floor.
    float *Y = a->micSpectrum;
    float eIn = 0.0f, eOut = 0.0f;
    for (KelUint k = 1; k < h; ++k) {
        // G is the lowest gain permitted in this block while gainFloorEnabled is set, and
        // otherwise the gain for all bins. The energies before and after it give the output ratio
        // that the comfort fill tests next.
        const float gk = a->gainFloorEnabled ? std::max(g[k], G) : G;
        eIn += Re(Y, k) * Re(Y, k) + Im(Y, k) * Im(Y, k);
        Re(Y, k) *= gk;
        Im(Y, k) *= gk;
        eOut += Re(Y, k) * Re(Y, k) + Im(Y, k) * Im(Y, k);
    }
    Y[0] = Y[N - 1] = 0.0f;

    // 16. Comfort fill A.
    const float q = eOut / (eIn + 1e-6f);
    // Replaces the whole spectrum by noise only when this block and the previous one both kept
    // under a tenth of their power and the block's floor is low as well. The test of two blocks
    // avoids switching on a single weak one.
    const bool replace = q > 0.0f && q < 0.1f && a->lastOutputRatio < 0.1f && G < 0.1f;
    for (KelUint k = 1; k < h; ++k) {
        const float ya = Re(Y, k) * Re(Y, k) + Im(Y, k) * Im(Y, k);
        const float aa = Re(a->comfortA, k) * Re(a->comfortA, k) + Im(a->comfortA, k) * Im(a->comfortA, k);
        if (replace) {
            Re(Y, k) = Re(a->comfortA, k);
            Im(Y, k) = Im(a->comfortA, k);
        } else if (ya < aa) {
            // Adds just the missing noise power. With ya = 25 and aa = 100 the factor is the root
            // of 0.75, so 75 is added and the expected total is 100. Bins already at or above the
            // noise level are left alone.
            const float f = std::clamp(std::sqrt(std::max(0.0f, 1.0f - ya / (aa + 1e-9f))), 0.0f, 1.0f);
            Re(Y, k) += Re(a->comfortA, k) * f;
            Im(Y, k) += Im(a->comfortA, k) * f;
        }
    }
    a->lastOutputRatio = q;

    // 17. Noise stage.
    if (micActive) {
        PowerSpectrum(a, Y, a->nsPower);
        for (KelInt b = 0; b < nbands; ++b) {
            a->nsBandPower[b] = std::max(1e-6f, 0.55f * BandMean(a, a->nsPower, b) + 0.45f * a->nsBandPower[b]);
        }
        if (a->nsFirstFrame) {
            for (KelInt b = 0; b < nbands; ++b) {
                // The first active block serves as the starting noise estimate. The lower bound of
                // 16 keeps a very quiet start from making every later block look like a strong
                // signal.
                a->nsBandNoise[b] = std::max(a->nsBandPower[b], 16.0f);
            }
            a->nsFirstFrame = 0;
        }
        float Q = 0.0f;
        for (KelInt b = 0; b < nbands; ++b) {
            Q += a->nsBandNoise[b] * a->bandWidth[b];
        }
        // Q is the total noise power, each band's mean multiplied by its width. The root of 1/Q
        // raises the gain floor when the noise is so weak that there is little to reduce.
        const float base = std::max(a->nsFloorGain, std::sqrt(1.0f / Q));
        for (KelInt b = 0; b < nbands; ++b) {
            const float ratio = a->nsBandPower[b] / a->nsBandNoise[b];
            // Bands at the noise level get only the base gain, and stronger ones get more, up to
            // 1. With the starting parameters and a base of 0.251, a ratio of 1 gives 0.251, a
            // ratio of 10 gives 2.36 * 0.251 = 0.59, and a ratio of 100 reaches the limit of 1.
            a->nsBandGain[b] = std::min(1.0f, std::max(1.0f, a->nsScale * std::pow(ratio, a->nsExponent)) * base);
        }
        const float V = 10.0f * std::log10(Q + 40.0f);
        const float step = V >= 40.0f ? -2.8f : (V >= 25.0f ? 0.1f * (15.0f - V) : -0.8f);
        // The recursion settles at ten times the step, so loud noise is reduced more: V = 30 dB
        // gives a step of -1.5 and a target of -15 dB, from 40 dB on it is -28 dB, and below 25 dB
        // it is -8 dB. The gains of this block are already computed, so the new parameters apply
        // from the next one.
        a->nsTarget = 0.9f * a->nsTarget + step;
        SetNoiseParameters(a);
        if (j < 8) {
            a->diagTarget[j] = static_cast<KelInt>(a->nsTarget);
            a->diagNoiseDb[j] = static_cast<KelInt>(V);
        }
        Spread(a, a->nsBandGain, a->nsGain);
        float na = 0.0f, nbE = 0.0f;
        for (KelUint k = 1; k < h; ++k) {
            na += a->nsFloor[k];
            nbE += Re(Y, k) * Re(Y, k) + Im(Y, k) * Im(Y, k);
            Re(Y, k) *= a->nsGain[k];
            Im(Y, k) *= a->nsGain[k];
        }
        Y[0] = Y[N - 1] = 0.0f;
        // The power in nbE is summed before the noise gains are applied. If the tracked floor
        // accounts for all of it, the block holds nothing but noise and is replaced as a whole;
        // otherwise the same power fill as in step 16 is used per bin.
        const bool all = na / (nbE + 1e-6f) >= 1.0f;
        for (KelUint k = 1; k < h; ++k) {
            const float ya = Re(Y, k) * Re(Y, k) + Im(Y, k) * Im(Y, k);
            const float bb = Re(a->comfortB, k) * Re(a->comfortB, k) + Im(a->comfortB, k) * Im(a->comfortB, k);
            if (all) {
                Re(Y, k) = Re(a->comfortB, k);
                Im(Y, k) = Im(a->comfortB, k);
            } else if (ya < bb) {
                const float f = std::clamp(std::sqrt(std::max(0.0f, 1.0f - ya / (bb + 1e-9f))), 0.0f, 1.0f);
                Re(Y, k) += Re(a->comfortB, k) * f;
                Im(Y, k) += Im(a->comfortB, k) * f;
            }
        }
        // 18. Noise-stage floors against the smoothed microphone spectrum.
        const bool speech5 = micAny;
        auto track = [&](float &n, float v, KelUint counter) {
            // The same pattern of quick falls and capped, speech-gated rises as in step 11. Once
            // the counter has reached 50, a value of 1000 falls to 955 when it meets 100, and
            // rises by at most 5 percent per block.
            if (counter > 49) {
                if (v < n) {
                    n = 0.95f * n + 0.05f * v;
                } else if (!speech5) {
                    n = std::min(1.05f * n, 0.98f * n + 0.02f * v);
                }
            } else if (v < n) {
                n = 0.5f * n + 0.5f * v;
            } else if (!speech5) {
                n = 0.9f * n + 0.1f * v;
            }
            n = std::max(n, 1e-6f);
        };
        for (KelUint k = 0; k < nb; ++k) {
            track(a->nsFloor[k], a->smoothed[k], a->refFloorCount);
        }
        for (KelInt b = 0; b < nbands; ++b) {
            track(a->nsBandNoise[b], BandMean(a, a->smoothed, b), a->micFloorCount);
        }
    }

    // 19. Age the spectrum histories.
    float *oldMic = a->micPower[kelAudioAesHistoryDepth - 1];
    float *oldRef = a->refPower[kelAudioAesHistoryDepth - 1];
    // Only the pointers rotate. The oldest buffer becomes slot 0, which the next block overwrites
    // completely, so no spectrum is copied. This has to follow the floor and gain steps, which
    // read the last slot and slots 0 to 3.
    for (KelInt i = kelAudioAesHistoryDepth - 1; i > 0; --i) {
        a->micPower[i] = a->micPower[i - 1];
        a->refPower[i] = a->refPower[i - 1];
    }
    a->micPower[0] = oldMic;
    a->refPower[0] = oldRef;

    // 20. Synthesis with overlap-add.
    KelAudioRFFTInverseTransform(&a->fft, Y, N, a->synthesis);
    for (KelUint i = 0; i < W; ++i) {
        a->synthesis[i] *= a->window[i];
    }
    for (KelUint i = 0; i < L; ++i) {
        // The first half of the block is complete once the saved tail of the previous block is
        // added; the second half waits for the next call. The output therefore lags the input by
        // one block. Values are cut towards zero and clamped, so loud peaks clip instead of
        // wrapping.
        const float v = a->synthesis[i] + a->overlap[i];
        const float t = std::trunc(v);
        out[i] = static_cast<KelInt16>(std::clamp(t, -32768.0f, 32767.0f));
    }
    std::memcpy(a->overlap, a->synthesis + L, sizeof(float) * L);
}

}  // namespace

// Lowers a gain that stands alone between two small neighbours, since single open bins tend to be
// heard as tones. Gains of 0.05, 0.9, 0.02 become 0.05, 0.02, 0.02, whereas two adjacent high bins
// stay as they are. The array must hold halfFft + 1 values, because the last step reads
// g[halfFft].
void KelAudioAESRemoveIsolatedGainPeaks(float *g, KelUint halfFft) {
    float before = g[0];
    for (KelUint k = 1; k < halfFft; ++k) {
        const float cur = g[k];
        if (cur > 0.1f && before <= 0.1f && g[k + 1] <= 0.1f) {
            g[k] = std::min(before, g[k + 1]);
        }
        before = cur;
    }
}

KelAudioAES *KelAudioAESConstruct(KelAudioAES *aes, KelUint frameLength, KelUint sampleRate, KelUint blockLength,
                                  KelAllocator *allocator) {
    if (aes == nullptr || allocator == nullptr) {
        return nullptr;
    }
    const KelInt bands = BandCountFor(sampleRate);
    if (bands == 0) {
        KEL_LOG_ERROR(kelAudioAecLogCategory, "Unsupported sample rate %u", sampleRate);
        return nullptr;
    }
    // The processing block is always a hundredth of the sample rate, whatever blockLength says.
    // That argument only affects the initial write position, the ring length and the first delay.
    const KelUint L = sampleRate / 100;
    if (frameLength == 0 || frameLength % L != 0 || frameLength / L > kelAudioAesMaxBlocks) {
        // A partial block at the end of a frame would leave output unwritten.
        KEL_LOG_ERROR(kelAudioAecLogCategory, "Frame length %u is not a whole number of blocks of %u (at most %d)",
                      frameLength, L, kelAudioAesMaxBlocks);
        return nullptr;
    }
    // Value-initialising the caller's memory sets the pointers to null, which FreeAll relies on if
    // a later step fails.
    new (aes) KelAudioAES{};
    aes->aesOn.store(false);
    aes->allocator = allocator;
    aes->sampleRate = sampleRate;
    aes->refInputRate = sampleRate;
    aes->blockLength = L;
    aes->frameLength = frameLength;
    aes->windowLength = 2 * L;
    KelUint N = 1;
    // Takes the smallest power of two that holds the window: 320 samples at 16 kHz give 512, and
    // 960 at 48 kHz give 1024.
    while (N < aes->windowLength) {
        N <<= 1;
    }
    aes->fftLength = N;
    aes->halfFft = N / 2;
    aes->initialWritePos = frameLength + blockLength;
    aes->ringLength = 25 * frameLength + blockLength;
    aes->bandCount = static_cast<KelUint>(bands);
    aes->blocksPerFrame = frameLength / L;
    aes->delayBlocks = std::max<KelInt>(1, static_cast<KelInt>(blockLength / L));
    aes->gainFloorEnabled = true;
    if (KelMutexConstruct(&aes->mutex) == nullptr) {
        return nullptr;
    }
    bool ok = KelAudioRFFTConstruct(&aes->fft, N, allocator) != nullptr;
    if (ok) {
        KelAudioRFFTScaleForward(&aes->fft, true);
        // The first pass only adds up the sizes and needs the lengths and band count set above.
        // The second pass, after the allocation, assigns the pointers.
        aes->poolFloats = Carve(aes, nullptr);
        aes->pool = static_cast<float *>(KelAllocatorAllocateArray_(allocator, aes->poolFloats, sizeof(float)));
        ok = aes->pool != nullptr;
    }
    if (ok) {
        Carve(aes, aes->pool);
        aes->comfortState =
            static_cast<KelUint32 *>(KelAllocatorAllocateArray_(allocator, aes->windowLength, sizeof(KelUint32)));
        aes->refMono = static_cast<KelInt16 *>(
            KelAllocatorAllocateArray_(allocator, kelAudioInfoScratchSamples, sizeof(KelInt16)));
        aes->refAtRate = static_cast<KelInt16 *>(
            KelAllocatorAllocateArray_(allocator, kelAudioInfoScratchSamples, sizeof(KelInt16)));
        ok = aes->comfortState != nullptr && aes->refMono != nullptr && aes->refAtRate != nullptr;
    }
    if (ok) {
        aes->echoDetector = Owned<KelAudioEchoDetector>(allocator, [](KelAudioEchoDetector *d) {
            return KelAudioEchoDetectorConstruct(d);
        });
        aes->spkInfo = Owned<KelAppRendererAudioInfo>(allocator, [&](KelAppRendererAudioInfo *s) {
            return KelAppRendererAudioInfoConstruct(s, sampleRate, allocator);
        });
        aes->micInfo = Owned<KelAppCapturerAudioInfo>(allocator, [&](KelAppCapturerAudioInfo *m) {
            return KelAppCapturerAudioInfoConstruct(m, sampleRate, static_cast<KelInt>(L), allocator);
        });
        // Created with equal rates as a placeholder; the first reference frame at another rate
        // sets the real input rate.
        aes->refResampler = Owned<KelAudioResampler>(allocator, [&](KelAudioResampler *r) {
            return KelAudioResamplerConstructWithDelay(r, sampleRate, sampleRate, 2, 1, allocator);
        });
        ok = aes->echoDetector != nullptr && aes->spkInfo != nullptr && aes->micInfo != nullptr &&
             aes->refResampler != nullptr;
    }
    // A failure at any step ends here, so the caller gets either a complete record or null with
    // the parts released.
    if (!ok) {
        FreeAll(aes);
        KelMutexDestruct(&aes->mutex);
        return nullptr;
    }
    Initialise(aes);
    return aes;
}

void KelAudioAESDestruct(KelAudioAES *aes) {
    if (aes == nullptr) {
        return;
    }
    {
        // Waits for a call that is still running, and the scope ends the lock before the mutex is
        // destructed. The record's own memory came from the caller and stays with them.
        KelMutexLocker lock(&aes->mutex);
        FreeAll(aes);
    }
    KelMutexDestruct(&aes->mutex);
}

void KelAudioAesSetAesOn(KelAudioAES *aes) {
    if (NullRecord(aes, "KelAudioAesSetAesOn")) {
        return;
    }
    aes->aesOn.store(true);
    {
        KelMutexLocker lock(&aes->mutex);
        // Switching on starts from a clean state, so delays, floors and ring contents from an
        // earlier session do not carry over. Switching off only clears the flag.
        Initialise(aes);
    }
    KEL_LOG_INFO(kelAudioAecLogCategory, "Aes is reset.");
    KEL_LOG_INFO(kelAudioAecLogCategory, "Aes is set to on.");
}

void KelAudioAesSetAesOff(KelAudioAES *aes) {
    if (NullRecord(aes, "KelAudioAesSetAesOff")) {
        return;
    }
    aes->aesOn.store(false);
    KEL_LOG_INFO(kelAudioAecLogCategory, "Aes is set to off.");
}

void KelAudioAESReset(KelAudioAES *aes) {
    if (NullRecord(aes, "KelAudioAESReset")) {
        return;
    }
    {
        KelMutexLocker lock(&aes->mutex);
        Initialise(aes);
    }
    KEL_LOG_INFO(kelAudioAecLogCategory, "Aes is reset.");
}

KelBool KelAudioAesIsAesOn(KelAudioAES *aes) {
    if (NullRecord(aes, "KelAudioAesIsAesOn")) {
        return false;
    }
    return aes->aesOn.load();
}

void KelAudioAesAddStream(KelAudioAES *aes) {
    if (NullRecord(aes, "KelAudioAesAddStream")) {
        return;
    }
    KelMutexLocker lock(&aes->mutex);
    ++aes->streamCount;
    KEL_LOG_INFO(kelAudioAecLogCategory, "Stream added.");
}

void KelAudioAesRemoveStream(KelAudioAES *aes) {
    if (NullRecord(aes, "KelAudioAesRemoveStream")) {
        return;
    }
    KelMutexLocker lock(&aes->mutex);
    // Stops at zero, so surplus removals do not make the count negative.
    aes->streamCount = std::max(0, aes->streamCount - 1);
    KEL_LOG_INFO(kelAudioAecLogCategory, "Stream removed.");
}

KelInt KelAudioAesGetStreamNum(KelAudioAES *aes) {
    if (NullRecord(aes, "KelAudioAesGetStreamNum")) {
        return 0;
    }
    KelMutexLocker lock(&aes->mutex);
    return aes->streamCount;
}

void KelAudioAesSetStreamNum(KelAudioAES *aes, KelUint n) {
    if (NullRecord(aes, "KelAudioAesSetStreamNum")) {
        return;
    }
    KelMutexLocker lock(&aes->mutex);
    // The count is kept as a signed number, so larger values are limited to the highest one that
    // fits and do not turn negative.
    aes->streamCount = static_cast<KelInt>(std::min<KelUint>(n, 0x7fffffff));
    KEL_LOG_INFO(kelAudioAecLogCategory, "Stream num set to %u.", n);
}

KelInt KelAudioAesGetEchoCoupling(KelAudioAES *aes) {
    if (NullRecord(aes, "KelAudioAesGetEchoCoupling")) {
        return -99;
    }
    if (!aes->aesOn.load()) {
        return -99;
    }
    KelMutexLocker lock(&aes->mutex);
    KelMutexLocker micLock(&aes->micInfo->mutex);
    // With fewer than seven coupling updates the estimate is not used, and the result is the lower
    // limit of -80 dB. A factor of 0.05 gives -13.01 dB, returned as -13. The separate value -99
    // means that the suppressor is off or null.
    const float x = aes->micInfo->couplingUpdates >= 7 ? aes->micInfo->couplingFactor : 0.0f;
    const double db = x > 1e-8f ? 10.0 * std::log10(static_cast<double>(x)) : 10.0 * std::log10(1e-8);
    return static_cast<KelInt>(db);
}

void KelAudioAESGetCurrentReferenceVadDecesions(KelAudioAES *aes, KelInt32 *decisions, KelInt *count) {
    if (aes == nullptr || decisions == nullptr || count == nullptr) {
        return;
    }
    KelMutexLocker lock(&aes->mutex);
    // The caller's array must have room for one decision per block of a frame.
    std::memcpy(decisions, aes->currentRefSpeech, sizeof(KelInt32) * aes->blocksPerFrame);
    *count = static_cast<KelInt>(aes->blocksPerFrame);
}

void KelAudioAESGetLatestSpkVadInfo(KelAudioAES *aes, KelInt32 *decisions, KelInt n) {
    if (aes == nullptr || decisions == nullptr) {
        return;
    }
    KelMutexLocker lock(&aes->mutex);
    KelAppRendererAudioInfoGetLatestSpkVadInfo(aes->spkInfo, decisions, n);
}

void KelAudioAESUpdateReferenceInformation(KelAudioAES *aes, const KelInt16 *samples, KelUint sampleCount,
                                           const KelInt32 *speech, const KelInt32 *voiced, const KelInt32 *activity,
                                           KelInt blockCount, KelUint rate, KelInt channels) {
    if (aes == nullptr || samples == nullptr || speech == nullptr || voiced == nullptr || activity == nullptr) {
        KEL_LOG_ERROR(kelAudioAecLogCategory, "some or all of the input parameters are null.");
        return;
    }
    if (aes->micInfo == nullptr || aes->spkInfo == nullptr) {
        KEL_LOG_ERROR(kelAudioAecLogCategory, "aes->micInfo or aes->spkInfo parameters are null.");
        return;
    }
    if (aes->micInfo->buf == nullptr || aes->spkInfo->buf == nullptr) {
        KEL_LOG_ERROR(kelAudioAecLogCategory, "aes->micInfo->buf or aes->spkInfo->buf parameters are null.");
        return;
    }
    if (channels < 1 || channels > kelAudioResamplerMaxChannels || rate < 8000 || rate > 48000 || blockCount < 0 ||
        blockCount > kelAudioAesMaxRefBlocks) {
        KEL_LOG_ERROR(kelAudioAecLogCategory, "Reference frame format refused: %u Hz, %d channels, %d blocks", rate,
                      channels, blockCount);
        return;
    }
    const KelUint frames = sampleCount / static_cast<KelUint>(channels);
    // Frames that would not fit the scratch buffers, before or after conversion.
    const KelUint64 converted = KelUint64{frames} * aes->sampleRate / rate + 64;
    if (frames > static_cast<KelUint>(kelAudioInfoScratchSamples) || converted > kelAudioInfoScratchSamples ||
        converted / aes->blockLength + 2 > static_cast<KelUint64>(kelAudioAesMaxRefBlocks)) {
        KEL_LOG_ERROR(kelAudioAecLogCategory, "Reference frame of %u samples at %u Hz is too long", frames, rate);
        return;
    }
    KelMutexLocker lock(&aes->mutex);
    // One channel: every channels-th sample.
    for (KelUint i = 0; i < frames; ++i) {
        aes->refMono[i] = samples[static_cast<KelSizeT>(i) * static_cast<KelSizeT>(channels)];
    }
    const KelInt16 *atRate = aes->refMono;
    KelUint count = frames;
    if (rate != aes->sampleRate) {
        // The resampler is set up again only when the input rate changes. The new rate is
        // remembered only on success, so a failed change is tried again with the next frame.
        if (rate != aes->refInputRate) {
            if (KelAudioResamplerSetSampleRates(aes->refResampler, rate, aes->sampleRate) != 1) {
                KEL_LOG_ERROR(kelAudioAecLogCategory, "Reference resampler for %u Hz failed", rate);
                return;
            }
            aes->refInputRate = rate;
        }
        KelUint bytes = 0;
        if (!KelAudioResamplerResample(aes->refResampler, aes->refMono, rate, aes->refAtRate, aes->sampleRate, &bytes,
                                       frames, 2, 1)) {
            KEL_LOG_ERROR(kelAudioAecLogCategory, "Reference resampling from %u Hz failed", rate);
            return;
        }
        atRate = aes->refAtRate;
        count = bytes / 2;
    }
    KelAudioEchoDetectorUpdateRefFrameCnt(aes->echoDetector, blockCount);
    // Decisions for every block the analysis may cut from the converted frame.
    KelInt32 sp[kelAudioAesMaxRefBlocks], vo[kelAudioAesMaxRefBlocks], ac[kelAudioAesMaxRefBlocks];
    for (KelInt i = 0; i < kelAudioAesMaxRefBlocks; ++i) {
        // The analysis may cut more blocks than the caller supplied decisions for, so the last
        // decision is repeated. With one decision given, all entries take its value; with none,
        // they are zero.
        const KelInt s = blockCount > 0 ? std::min(i, blockCount - 1) : -1;
        sp[i] = s >= 0 ? speech[s] : 0;
        vo[i] = s >= 0 ? voiced[s] : 0;
        ac[i] = s >= 0 ? activity[s] : 0;
    }
    // Has to run before the decision ring is filled, because it may raise entries of ac at energy
    // onsets, and those raised values are the ones stored below.
    KelAppRendererAudioInfoSpkUpdate(aes->spkInfo, sp, vo, ac, atRate, static_cast<KelInt>(count),
                                     static_cast<KelInt>(aes->blockLength));
    for (KelUint i = 0; i < count; ++i) {
        aes->refRing[aes->refWritePos] = atRate[i];
        // Old samples are overwritten without a check against the read position, which
        // RunEchoSuppressor derives afresh from this write position for every frame.
        if (++aes->refWritePos >= static_cast<KelInt64>(aes->ringLength)) {
            aes->refWritePos = 0;
        }
    }
    for (KelInt i = 0; i < blockCount; ++i) {
        aes->refSpeech[aes->decisionWritePos] = sp[i];
        aes->refVoiced[aes->decisionWritePos] = vo[i];
        aes->refActivity[aes->decisionWritePos] = ac[i];
        aes->decisionWritePos = (aes->decisionWritePos + 1) % kelAudioAesDecisionRing;
    }
}

KelInt KelAudioAESRunEchoSuppressor(KelAudioAES *aes, const KelInt16 *samples, const KelInt32 *micSpeech,
                                    const KelInt32 *micVoiced, const KelInt32 *micActivity, KelInt16 *output) {
    if (aes == nullptr || samples == nullptr || micSpeech == nullptr || micVoiced == nullptr ||
        micActivity == nullptr || output == nullptr) {
        KEL_LOG_ERROR(kelAudioAecLogCategory, "Some or all of the input parameters are null.");
        return 0;
    }
    KelMutexLocker lock(&aes->mutex);
    const KelInt K = static_cast<KelInt>(aes->blocksPerFrame);
    const KelInt L = static_cast<KelInt>(aes->blockLength);
    constexpr KelInt ring = kelAudioAesDecisionRing;
    // 1. Near end only: microphone speech with no reference activity in the last 300 ms.
    bool micTalk = false;
    for (KelInt j = 0; j < K; ++j) {
        micTalk = micTalk || micSpeech[j] != 0;
    }
    bool refBusy = false;
    // Looks at the 30 entries written last. The ring length is added before the modulo because the
    // difference is negative just after the write position has wrapped.
    for (KelInt i = 1; i <= 30; ++i) {
        refBusy = refBusy || aes->refActivity[(aes->decisionWritePos - i + ring) % ring] != 0;
    }
    aes->nearEndOnly = micTalk && !refBusy;
    // 2. Echo presence.
    KelInt32 activity[kelAudioAesMaxBlocks];
    // The detector gets a writable copy, so the caller's array stays untouched, and the steps that
    // follow read this same copy.
    std::memcpy(activity, micActivity, sizeof(KelInt32) * static_cast<KelSizeT>(K));
    KelAudioEchoDetectorRun(aes->echoDetector, aes, activity);
    const KelBool isEcho = KelAudioEchoDetectorIsEcho(aes->echoDetector);
    const KelBool weakTime = KelAudioEchoDetectorIsTimeToUpdateWeakCoupling(aes->echoDetector);
    // 3. Delay, coupling and the per-block floors.
    float G[kelAudioAesMaxBlocks], coarse[kelAudioAesMaxBlocks], fine[kelAudioAesMaxBlocks], full[kelAudioAesMaxBlocks];
    KelInt32 E[kelAudioAesMaxBlocks];
    KelInt dBlocks = 1, dSamples = L;
    KelAppCapturerAudioInfoDelayEstimationUpdate(aes->micInfo, aes->spkInfo, micSpeech, activity, K, samples,
                                                 static_cast<KelInt>(aes->frameLength), G, E, &dBlocks, &dSamples,
                                                 coarse, fine, full, isEcho, weakTime, aes->nearEndOnly,
                                                 4.0f * static_cast<float>(aes->fftLength) * aes->micPowerLevel);
    aes->delayBlocks = dBlocks;
    aes->delaySamples = dSamples;
    // 4. Read positions, kept non-negative when the write position is small.
    const KelInt64 R = aes->ringLength;
    // With R = 4160, a write position of 100, L = 160 and a delay of 160 samples the difference is
    // -220, which the double modulo turns into 3940.
    aes->refReadPos = ((aes->refWritePos - L - dSamples) % R + R) % R;
    aes->decisionReadPos = ((aes->decisionWritePos - (K + dBlocks - 1)) % ring + ring) % ring;
    // 5. Floats.
    for (KelUint i = 0; i < aes->frameLength; ++i) {
        aes->micFrame[i] = samples[i];
    }
    // 6. Blocks.
    for (KelInt j = 0; j < K; ++j) {
        // Each call handles L output samples and uses its own floor and echo flag. Both read
        // positions then move on by one block, so samples and decisions of the reference stay
        // aligned across the frame.
        ProcessBlock(aes, static_cast<KelUint>(j), micSpeech, micVoiced, activity, G[j], E[j], output + j * L);
        aes->refReadPos = (aes->refReadPos + L) % R;
        aes->decisionReadPos = (aes->decisionReadPos + 1) % ring;
    }
    // 21.
    KelAudioEchoDetectorResetRefFrameCnt(aes->echoDetector);
    // The delay is reported in milliseconds and held between 10 and 300, so a result of 0 can only
    // mean that an argument was null.
    return std::clamp(aes->micInfo->medianDelayMs, 10, 300);
}
