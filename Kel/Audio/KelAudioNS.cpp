/*
 * Suppresses steady noise in mono 16-bit frames with per-band spectral gains.
 * KelAudioNSRunNoiseSuppressor queues a frame, cuts it into blocks and hands each to ProcessBlock,
 * which transforms the last two blocks, scales the bins and overlap-adds the inverse. Within a
 * block the order is fixed: power, smoothing and comfort noise come first, then the gains, and the
 * noise estimates are tracked last. scratch and synthesis are work areas shared by several steps,
 * so a value left there lives only until the next step that writes it. Initialise sets the running
 * state for both construction and reset.
 */
#include "Kel/Audio/KelAudioNS.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Os/KelLog.h"

namespace {

// Bands as half-open bin ranges: band 0 is bins 2-3, then 4-bin bands up to
// bin 128, 8-bin bands up to 256 and 16-bin bands up to 512. Fewer bands use
// the first entries.
struct BandRange {
    KelUint first;
    KelUint end;
};

// Neighbouring ranges meet without a gap: band 31 ends at bin 128, where band 32 starts, and band
// 33 is bins 136 to 143.
constexpr BandRange Band(KelUint b) {
    if (b == 0) {
        return {2, 4};
    }
    if (b < 32) {
        return {4 * b, 4 * b + 4};
    }
    if (b < 48) {
        return {128 + 8 * (b - 32), 136 + 8 * (b - 32)};
    }
    return {256 + 16 * (b - 48), 272 + 16 * (b - 48)};
}

// BandCountFor picks 32, 48 or 64 bands so that the last one ends exactly at N / 2. These three
// ends must hold, or the band loops would miss bins or run past the arrays.
static_assert(Band(31).end == 128 && Band(47).end == 256 && Band(63).end == 512);

// Level offset U in dB by level.
constexpr float kLevelOffset[3] = {22.0f, 16.0f, 10.0f};

// Must not be 0: NextNoiseWord maps 0 to 0, and the noise would be a constant.
constexpr KelUint32 kNoiseSeed = 3147;
constexpr float kInitialTarget = -12.0f;
constexpr float kTargetConstant = 6.0f;

// Holds the mutex for a scope, so early returns unlock it too. Copying is deleted because two
// copies would unlock twice.
struct Lock {
    KelMutex *m;
    explicit Lock(KelMutex *mutex) : m(mutex) { KelMutexLock(m); }
    ~Lock() { KelMutexUnlock(m); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

// Ties the band layout to the transform length the constructor derives. At 16000 Hz, L = 160, W =
// 320 and N = 512, so N / 2 = 256 is where band 47 ends. A result of 0 makes the constructor fail.
KelUint BandCountFor(KelUint rate) {
    switch (rate) {
        case 48000:
        case 44100:
        case 32000:
            return 64;
        case 24000:
        case 22050:
        case 16000:
            return 48;
        case 11025:
        case 8000:
            return 32;
        default:
            return 0;
    }
}

// One step of a 32-bit shift register: the parity of bits 0, 10, 30 and 31 enters at the top. From
// 3147 bits 0 and 10 are both 1, so 0 enters and the next word is 1573. A nonzero word never leads
// to 0.
KelUint32 NextNoiseWord(KelUint32 x) {
    const KelUint32 bit = (x ^ (x >> 10) ^ (x >> 30) ^ (x >> 31)) & 1u;
    return (x >> 1) | (bit << 31);
}

// Sizes in floats (or words) of every array the record owns, in one place
// for construction and destruction.
struct Sizes {
    KelSizeT n, bins, w, l, carry;
};

// The allocator is told the size of each array it takes back, so these lengths must not change
// while the buffers exist. carry has room for a whole frame on top of a remainder shorter than one
// block.
Sizes SizesOf(const KelAudioNS *ns) {
    return {ns->fftLength, ns->halfLength + 1, ns->windowLength, ns->blockLength,
            static_cast<KelSizeT>(ns->frameLength) + ns->blockLength};
}

template <typename T>
T *Allocate(KelAllocator *allocator, KelSizeT count) {
    auto *p = static_cast<T *>(KelAllocatorAllocateArray_(allocator, count, sizeof(T)));
    if (p != nullptr) {
        std::memset(static_cast<void *>(p), 0, count * sizeof(T));
    }
    return p;
}

template <typename T>
void Free(KelAllocator *allocator, T *&p, KelSizeT count) {
    if (p != nullptr) {
        KelAllocatorDeallocate(allocator, p, count * sizeof(T));
        p = nullptr;
    }
}

// Also undoes a partial AllocateBuffers, since Free skips null pointers. An array added there
// needs its line here with the same count.
void FreeBuffers(KelAudioNS *ns) {
    const Sizes z = SizesOf(ns);
    KelAllocator *a = ns->allocator;
    Free(a, ns->analysis, z.n);
    Free(a, ns->spectrum, z.n);
    Free(a, ns->power, z.bins);
    Free(a, ns->rawRing, z.bins * kelAudioNSHistory);
    Free(a, ns->smoothRing, z.bins * kelAudioNSHistory);
    Free(a, ns->noiseSpectrum, z.n);
    Free(a, ns->noisePower, z.bins);
    Free(a, ns->noiseState, z.w);
    Free(a, ns->synthesis, z.n);
    Free(a, ns->window, z.w);
    Free(a, ns->scratch, z.n);
    Free(a, ns->overlap, z.l);
    Free(a, ns->pendingInput, z.carry);
    Free(a, ns->pendingOutput, z.carry);
    Free(a, ns->binNoise, z.bins);
    Free(a, ns->binGain, z.bins);
}

// Makes all the allocations before checking the results, so every pointer is either valid or null
// when FreeBuffers runs after a failure.
KelBool AllocateBuffers(KelAudioNS *ns) {
    const Sizes z = SizesOf(ns);
    KelAllocator *a = ns->allocator;
    ns->analysis = Allocate<float>(a, z.n);
    ns->spectrum = Allocate<float>(a, z.n);
    ns->power = Allocate<float>(a, z.bins);
    ns->rawRing = Allocate<float>(a, z.bins * kelAudioNSHistory);
    ns->smoothRing = Allocate<float>(a, z.bins * kelAudioNSHistory);
    ns->noiseSpectrum = Allocate<float>(a, z.n);
    ns->noisePower = Allocate<float>(a, z.bins);
    ns->noiseState = Allocate<KelUint32>(a, z.w);
    ns->synthesis = Allocate<float>(a, z.n);
    ns->window = Allocate<float>(a, z.w);
    ns->scratch = Allocate<float>(a, z.n);
    ns->overlap = Allocate<float>(a, z.l);
    ns->pendingInput = Allocate<float>(a, z.carry);
    ns->pendingOutput = Allocate<KelInt16>(a, z.carry);
    ns->binNoise = Allocate<float>(a, z.bins);
    ns->binGain = Allocate<float>(a, z.bins);
    return ns->analysis != nullptr && ns->spectrum != nullptr && ns->power != nullptr && ns->rawRing != nullptr &&
           ns->smoothRing != nullptr && ns->noiseSpectrum != nullptr && ns->noisePower != nullptr &&
           ns->noiseState != nullptr && ns->synthesis != nullptr && ns->window != nullptr &&
           ns->scratch != nullptr && ns->overlap != nullptr && ns->pendingInput != nullptr &&
           ns->pendingOutput != nullptr && ns->binNoise != nullptr && ns->binGain != nullptr;
}

// Derives the gain curve from the target, and must run after each change of it. For T = -12 dB the
// floor is 10^-0.6 = 0.251, the scale 10^-0.108 = 0.78 and the exponent 0.48. The exponent is
// positive only while the target is negative, which the aims in Suppress ensure.
void SetTargetParameters(KelAudioNS *ns) {
    const float t = ns->target;
    ns->gainFloor = std::pow(10.0f, t / 20.0f);
    ns->gainScale = std::pow(10.0f, ns->targetConstant * t / ((39.3333f - ns->targetConstant) * 20.0f));
    ns->gainExponent = -0.04f * t;
    ns->targetRatio = std::pow(10.0f, ns->targetConstant * 3.0f / 80.0f);
}

// Leaves nsOn, the lengths and the buffers alone, so a reset keeps the suppressor on or off as it
// was. It takes no lock: the caller holds the mutex or, in construction, is the sole user of the
// record.
void Initialise(KelAudioNS *ns) {
    const Sizes z = SizesOf(ns);
    const float w = static_cast<float>(ns->windowLength);
    for (KelUint i = 0; i < ns->windowLength; ++i) {
        // The window is applied before the forward and after the inverse transform. Its halves are
        // a sine and the matching cosine, so the squares that overlap add up to 1 and the
        // overlap-add keeps the level.
        ns->window[i] = static_cast<float>(std::sin(M_PI / w * (i + 0.5)));
    }
    std::fill_n(ns->overlap, z.l, 0.0f);

    for (KelUint b = 0; b < kelAudioNSMaxBands; ++b) {
        if (b < ns->bandCount) {
            const BandRange r = Band(b);
            ns->bandCentre[b] = (r.first + r.end) / 2;
            ns->bandWidth[b] = r.end - r.first;
            ns->bandNorm[b] = 1.0f / static_cast<float>(r.end - r.first);
            // The test keeps Band within its 64 entries. Band 0 has its centre at bin 3 and band 1
            // at bin 6, so centreNorm[0] is 1 / 3. The value of the last band in use is not read,
            // as SpreadToBins interpolates only between two bands.
            if (b + 1 < kelAudioNSMaxBands) {
                const BandRange next = Band(b + 1);
                ns->centreNorm[b] = 1.0f / static_cast<float>((next.first + next.end) / 2 - ns->bandCentre[b]);
            } else {
                ns->centreNorm[b] = 1.0f;
            }
        } else {
            ns->bandCentre[b] = 0;
            ns->bandWidth[b] = 1;
            ns->bandNorm[b] = 1.0f;
            ns->centreNorm[b] = 1.0f;
        }
    }

    ns->noiseState[0] = kNoiseSeed;
    for (KelUint i = 1; i < ns->windowLength; ++i) {
        ns->noiseState[i] = NextNoiseWord(ns->noiseState[i - 1]);
    }

    std::fill_n(ns->analysis, z.n, 0.0f);
    std::fill_n(ns->spectrum, z.n, 0.0f);
    std::fill_n(ns->power, z.bins, 0.0f);
    std::fill_n(ns->rawRing, z.bins * kelAudioNSHistory, 0.0f);
    std::fill_n(ns->smoothRing, z.bins * kelAudioNSHistory, 0.0f);
    std::fill_n(ns->noiseSpectrum, z.n, 0.0f);
    std::fill_n(ns->noisePower, z.bins, 0.0f);
    std::fill_n(ns->synthesis, z.n, 0.0f);
    std::fill_n(ns->scratch, z.n, 0.0f);
    std::fill_n(ns->binNoise, z.bins, 0.0f);
    std::fill_n(ns->binGain, z.bins, 1.0f);
    std::fill_n(ns->speechHistory, kelAudioNSHistory, false);
    ns->activeBlocks = 0;
    ns->ringCounter = 0;
    for (KelUint b = 0; b < kelAudioNSMaxBands; ++b) {
        ns->bandPower[b] = 1e-6f;
        // Until the first active block replaces it, this tiny value keeps the shaped comfort noise
        // close to nothing.
        ns->bandNoise[b] = 1e-6f;
        ns->bandGain[b] = 1.0f;
    }

    ns->nsLevel = 1;
    ns->levelOffset = kLevelOffset[1];
    ns->target = kInitialTarget;
    ns->targetConstant = kTargetConstant;
    SetTargetParameters(ns);
    ns->firstFrame = true;
    std::fill_n(ns->diagnosticNoiseLevel, kelAudioNSDiagnostics, 0);
    std::fill_n(ns->diagnosticTarget, kelAudioNSDiagnostics, 0);

    // The carry: no pending input; the output starts with the delay's zeros.
    ns->pendingCount = 0;
    std::fill_n(ns->pendingOutput, z.carry, KelInt16{0});
    ns->outputCount = ns->outputDelay;
}

// The mean of each band's bins.
float BandMean(const KelAudioNS *ns, const float *bins, KelUint b) {
    const BandRange r = Band(b);
    float sum = 0.0f;
    for (KelUint k = r.first; k < r.end; ++k) {
        sum += bins[k];
    }
    return sum * ns->bandNorm[b];
}

// Spreads per-band values to bins 0 .. N/2 by linear interpolation between
// band centres; bins 0 and 1 get 0.
void SpreadToBins(const KelAudioNS *ns, const float *bands, float *bins) {
    const KelUint count = ns->bandCount;
    bins[0] = 0.0f;
    bins[1] = 0.0f;
    for (KelUint k = 2; k < ns->bandCentre[0]; ++k) {
        bins[k] = bands[0];
    }
    for (KelUint b = 0; b + 1 < count; ++b) {
        const KelUint c0 = ns->bandCentre[b];
        const KelUint c1 = ns->bandCentre[b + 1];
        // The weight grows from 0 at the band's own centre. Between centres 3 and 6, bin 4 gets
        // 2/3 of band 0 and 1/3 of band 1; bin 6 is left to the next round.
        for (KelUint k = c0; k < c1; ++k) {
            const float w = static_cast<float>(k - c0) * ns->centreNorm[b];
            bins[k] = (1.0f - w) * bands[b] + w * bands[b + 1];
        }
    }
    for (KelUint k = ns->bandCentre[count - 1]; k <= ns->halfLength; ++k) {
        bins[k] = bands[count - 1];
    }
}

// Reads the packed layout: entry 0 is the real bin 0, entries 2k - 1 and 2k are the two parts of
// bin k, and the last entry is the real bin N / 2.
void PowerSpectrum(const KelAudioNS *ns, const float *spectrum, float *power) {
    const KelUint half = ns->halfLength;
    power[0] = spectrum[0] * spectrum[0];
    for (KelUint k = 1; k < half; ++k) {
        const float re = spectrum[2 * k - 1];
        const float im = spectrum[2 * k];
        power[k] = re * re + im * im;
    }
    power[half] = spectrum[ns->fftLength - 1] * spectrum[ns->fftLength - 1];
}

// One smoothing step of a noise estimate n against a value v.
inline float Track(float n, float v, bool fast, bool speech) {
    // The quick mode for the start: a fall covers half the distance, a rise a tenth. From n = 100
    // and v = 1000 the estimate goes to 190, or stays at 100 during speech.
    if (fast) {
        if (v < n) {
            n = 0.5f * n + 0.5f * v;
        } else if (!speech) {
            n = 0.9f * n + 0.1f * v;
        }
    } else {
        // The slow mode also caps a rise at 5% per block, so one loud block cannot lift the
        // estimate much: from n = 100, v = 1000 gives 105 rather than 118, and v = 200 gives 102.
        if (v < n) {
            n = 0.95f * n + 0.05f * v;
        } else if (!speech) {
            n = std::min(1.05f * n, 0.98f * n + 0.02f * v);
        }
    }
    // The floor keeps later divisions finite and lets the 5% rise start from something above 0.
    return std::max(n, 1e-6f);
}

void UpdateSpeechHistory(KelAudioNS *ns, KelBool decision) {
    KelBool *h = ns->speechHistory;
    // Moves from the oldest end so that no entry is overwritten before it has been copied.
    for (KelUint i = kelAudioNSHistory - 1; i > 0; --i) {
        h[i] = h[i - 1];
    }
    h[0] = decision;
    // A single missing decision inside speech counts as speech.
    if (h[0] && h[2] && !h[1]) {
        h[1] = true;
    } else if (h[1] && h[3] && !h[2]) {
        h[2] = true;
    }
    if (h[2] && h[4] && !h[3]) {
        h[3] = true;
    }
}

void UpdateSmoothing(KelAudioNS *ns) {
    const KelUint bins = ns->halfLength + 1;
    const KelUint half = ns->halfLength;
    ns->ringCounter += 1;
    // The first block lands in slot 1 and the fifth in slot 0. TrackNoise finds the smoothed slot
    // by the same formula, so the counter must not move between the two calls.
    const KelUint slot = ns->ringCounter % kelAudioNSHistory;
    std::memcpy(ns->rawRing + slot * bins, ns->power, bins * sizeof(float));
    float *smooth = ns->smoothRing + slot * bins;
    // During the first five blocks the ring still holds cleared slots or has only just filled, so
    // the power itself is passed on instead of a mean.
    if (ns->ringCounter <= kelAudioNSHistory) {
        std::memcpy(smooth, ns->power, bins * sizeof(float));
        return;
    }
    // The mean over the ring goes to the scratch area first, then across
    // frequency into the smoothed slot.
    float *mean = ns->scratch;
    std::memcpy(mean, ns->rawRing, bins * sizeof(float));
    for (KelUint s = 1; s < kelAudioNSHistory; ++s) {
        const float *raw = ns->rawRing + s * bins;
        for (KelUint k = 0; k < bins; ++k) {
            mean[k] += raw[k];
        }
    }
    for (KelUint k = 0; k < bins; ++k) {
        // 0.2 is 1 / kelAudioNSHistory and must change with it.
        mean[k] *= 0.2f;
    }
    smooth[0] = mean[0];
    smooth[half] = mean[half];
    // The bins next to the ends lack two neighbours on one side, so they average three bins; the
    // loop covers 2 to N / 2 - 2 with five.
    smooth[1] = (mean[0] + mean[1] + mean[2]) * (1.0f / 3.0f);
    smooth[half - 1] = (mean[half - 2] + mean[half - 1] + mean[half]) * (1.0f / 3.0f);
    for (KelUint k = 2; k + 2 <= half; ++k) {
        smooth[k] = (mean[k - 2] + mean[k - 1] + mean[k] + mean[k + 1] + mean[k + 2]) * 0.2f;
    }
}

// Steps the comfort-noise generator and shapes the new noise spectrum like
// the band noise, scaled by the gain floor.
void ComfortNoise(KelAudioNS *ns) {
    const KelUint l = ns->blockLength;
    const KelUint w = ns->windowLength;
    const KelUint n = ns->fftLength;
    KelUint32 *state = ns->noiseState;
    // Keeps the newer half of the words and continues from its last one, so successive windows
    // overlap by half just as the signal's do.
    std::memmove(state, state + l, l * sizeof(KelUint32));
    for (KelUint i = l; i < w; ++i) {
        state[i] = NextNoiseWord(state[i - 1]);
    }
    float *block = ns->scratch;
    for (KelUint i = 0; i < w; ++i) {
        // The low 16 bits, shifted down by 32768, give a sample in the 16-bit range.
        block[i] = (static_cast<float>(state[i] & 0xFFFFu) - 32768.0f) * ns->window[i];
    }
    std::fill(block + w, block + n, 0.0f);
    KelAudioRFFTForwardTransform(&ns->fft, block, n, ns->noiseSpectrum);
    PowerSpectrum(ns, ns->noiseSpectrum, ns->noisePower);

    float gains[kelAudioNSMaxBands];
    for (KelUint b = 0; b < ns->bandCount; ++b) {
        // Brings the mean power of the band to bandNoise times gainFloor squared. With bandNoise
        // 400, a generated mean of 100 and a floor of 0.251 the gain is 2 x 0.251 = 0.502, and the
        // power becomes about 25. bandNoise is still the estimate left by earlier blocks.
        gains[b] = std::sqrt(ns->bandNoise[b] / (BandMean(ns, ns->noisePower, b) + 1e-6f)) * ns->gainFloor;
    }
    float *binGains = ns->synthesis;  // free until the inverse transform
    SpreadToBins(ns, gains, binGains);
    float *c = ns->noiseSpectrum;
    c[0] = 0.0f;
    c[n - 1] = 0.0f;
    for (KelUint k = 1; k < ns->halfLength; ++k) {
        c[2 * k - 1] *= binGains[k];
        c[2 * k] *= binGains[k];
    }
}

// The band gains from the smoothed band power and the band noise, then the
// target's step towards the level the noise calls for.
void Suppress(KelAudioNS *ns, KelUint index) {
    const KelUint bands = ns->bandCount;
    ns->levelOffset = kLevelOffset[ns->nsLevel];

    for (KelUint b = 0; b < bands; ++b) {
        ns->bandPower[b] = std::max(1e-6f, 0.55f * BandMean(ns, ns->power, b) + 0.45f * ns->bandPower[b]);
    }
    // Runs on the first block that is not silent. Noise then equals or exceeds the band power, so
    // no ratio is above 1 and that block gets the floor gain in every band.
    if (ns->firstFrame) {
        for (KelUint b = 0; b < bands; ++b) {
            ns->bandNoise[b] = std::max(ns->bandPower[b], 16.0f);
        }
        ns->firstFrame = false;
    }

    float q = 0.0f;
    for (KelUint b = 0; b < bands; ++b) {
        q += ns->bandNoise[b] * static_cast<float>(ns->bandWidth[b]);
    }
    const float floorGain = std::max(ns->gainFloor, std::sqrt(1.0f / q));
    for (KelUint b = 0; b < bands; ++b) {
        // With the starting target, a band 10 times above its noise gets 0.78 x 10^0.48 = 2.36,
        // times the floor 0.251 = 0.59. At a ratio of 1 the inner maximum leaves the plain floor,
        // and at 100 the result is capped at 1.
        const float rise = ns->gainScale * std::pow(ns->bandPower[b] / ns->bandNoise[b], ns->gainExponent);
        ns->bandGain[b] = std::min(1.0f, std::max(1.0f, rise) * floorGain);
    }

    // The target follows the noise level: deeper suppression in louder noise.
    const float level = 10.0f * std::log10(q + 40.0f);
    // At the default offset of 16 dB a level of 30 dB aims at -14 dB, 40 dB or more at -27 dB and
    // anything below 25 dB at -7 dB. Even the largest offset, 22, gives at most -1 dB, so the
    // target stays negative.
    float aim;
    if (level >= 40.0f) {
        aim = ns->levelOffset - 43.0f;
    } else if (level >= 25.0f) {
        aim = ns->levelOffset - level;
    } else {
        aim = ns->levelOffset - 23.0f;
    }
    ns->target = 0.9f * ns->target + 0.1f * aim;
    // The gains above are already fixed, so the new target first acts on the next block's comfort
    // noise and gains.
    SetTargetParameters(ns);
    if (index < kelAudioNSDiagnostics) {
        ns->diagnosticTarget[index] = static_cast<KelInt>(ns->target);
        ns->diagnosticNoiseLevel[index] = static_cast<KelInt>(level);
    }
}

// Scales the spectrum in place, then tops up with comfort noise where too little is left. power
// was computed before the scaling, so the energy sum still describes the input.
void ApplyGainsAndFill(KelAudioNS *ns) {
    const KelUint half = ns->halfLength;
    const KelUint n = ns->fftLength;
    SpreadToBins(ns, ns->bandGain, ns->binGain);
    float *y = ns->spectrum;
    const float *c = ns->noiseSpectrum;
    float floorSum = 0.0f;
    float energy = 0.0f;
    y[0] = 0.0f;
    y[n - 1] = 0.0f;
    for (KelUint k = 1; k < half; ++k) {
        floorSum += ns->binNoise[k];
        energy += ns->power[k];
        y[2 * k - 1] *= ns->binGain[k];
        y[2 * k] *= ns->binGain[k];
    }
    // Compares the tracked noise of all bins with the block's whole input energy; the small term
    // avoids a division by 0.
    if (floorSum / (energy + 1e-6f) >= 1.0f) {
        // Nothing above the noise floor: comfort noise only.
        for (KelUint k = 1; k < half; ++k) {
            y[2 * k - 1] = c[2 * k - 1];
            y[2 * k] = c[2 * k];
        }
        return;
    }
    for (KelUint k = 1; k < half; ++k) {
        const float yp = y[2 * k - 1] * y[2 * k - 1] + y[2 * k] * y[2 * k];
        const float cp = c[2 * k - 1] * c[2 * k - 1] + c[2 * k] * c[2 * k];
        // Adds only the missing power. If the bin holds a quarter of the noise power, f is
        // sqrt(0.75) = 0.866, and for unrelated phases the sum averages the full noise power.
        if (yp < cp) {
            // yp < cp keeps the ratio in [0, 1): the root needs no clamp.
            const float f = std::sqrt(1.0f - yp / (cp + 1e-9f));
            y[2 * k - 1] += c[2 * k - 1] * f;
            y[2 * k] += c[2 * k] * f;
        }
    }
}

void TrackNoise(KelAudioNS *ns) {
    const KelUint bins = ns->halfLength + 1;
    const float *v = ns->smoothRing + (ns->ringCounter % kelAudioNSHistory) * bins;
    bool speech = false;
    // A single positive decision stays in the history for five blocks and bars the estimates from
    // rising for that long; falls are still followed.
    for (KelBool h : ns->speechHistory) {
        speech = speech || h;
    }
    // Covers the first 25 active blocks, since the counter is raised after the updates.
    const bool fast = ns->activeBlocks <= 24;
    for (KelUint k = 0; k < bins; ++k) {
        ns->binNoise[k] = Track(ns->binNoise[k], v[k], fast, speech);
    }
    for (KelUint b = 0; b < ns->bandCount; ++b) {
        ns->bandNoise[b] = Track(ns->bandNoise[b], BandMean(ns, v, b), fast, speech);
    }
    ns->activeBlocks += 1;
}

// Processes one block of L samples into L output samples; index is the
// block's place in the frame (for the diagnostics).
void ProcessBlock(KelAudioNS *ns, const float *block, KelBool speech, KelUint index, KelInt16 *out) {
    const KelUint l = ns->blockLength;
    const KelUint w = ns->windowLength;
    const KelUint n = ns->fftLength;

    UpdateSpeechHistory(ns, speech);

    // The first half becomes the previous block, the second half the new one. The output comes
    // from the first half, so it trails the input by one block.
    std::memcpy(ns->analysis, ns->analysis + l, l * sizeof(float));
    std::memcpy(ns->analysis + l, block, l * sizeof(float));
    float peak = 0.0f;
    for (KelUint i = 0; i < w; ++i) {
        peak = std::max(peak, std::fabs(ns->analysis[i]));
    }
    // The samples come from integers, so a peak below 1 means a window of zeros. Gains and noise
    // estimates then stay as they are and the output is only the tail of the last block.
    const bool active = static_cast<KelInt>(peak) != 0;

    for (KelUint i = 0; i < w; ++i) {
        ns->scratch[i] = ns->analysis[i] * ns->window[i];
    }
    // scratch still holds values of an earlier step, so the part beyond the window must be
    // cleared: 96 entries at 8000 Hz, where W = 160 and N = 256.
    std::fill(ns->scratch + w, ns->scratch + n, 0.0f);
    KelAudioRFFTForwardTransform(&ns->fft, ns->scratch, n, ns->spectrum);
    PowerSpectrum(ns, ns->spectrum, ns->power);

    UpdateSmoothing(ns);
    ComfortNoise(ns);

    if (active) {
        Suppress(ns, index);
        ApplyGainsAndFill(ns);
        TrackNoise(ns);
    }

    KelAudioRFFTInverseTransform(&ns->fft, ns->spectrum, n, ns->synthesis);
    for (KelUint i = 0; i < l; ++i) {
        const float x = ns->synthesis[i] * ns->window[i] + ns->overlap[i];
        out[i] = static_cast<KelInt16>(std::clamp(x, -32768.0f, 32767.0f));
    }
    // The second half waits for the next block, which adds its own first half. This must come
    // after the output loop, which still reads the old overlap.
    for (KelUint i = 0; i < l; ++i) {
        ns->overlap[i] = ns->synthesis[l + i] * ns->window[l + i];
    }
}

}  // namespace

KelAudioNS *KelAudioNSConstruct(KelAudioNS *ns, KelUint frameLength, KelUint sampleRate, KelAllocator *allocator) {
    if (ns == nullptr) {
        return nullptr;
    }
    // Wipes the record first, so it must not be one that is still constructed: its buffers and
    // mutex would be lost.
    std::memset(static_cast<void *>(ns), 0, sizeof *ns);
    const KelUint bands = BandCountFor(sampleRate);
    if (allocator == nullptr || bands == 0) {
        KEL_LOG_ERROR(kelAudioLogCategory, "KelAudioNSConstruct: unsupported sample rate %u", sampleRate);
        return nullptr;
    }
    const KelUint l = sampleRate / 100;
    if (frameLength < l || frameLength > 1000 * l) {
        KEL_LOG_ERROR(kelAudioLogCategory, "KelAudioNSConstruct: frame of %u samples at %u Hz is unusable",
                      frameLength, sampleRate);
        return nullptr;
    }
    ns->allocator = allocator;
    ns->sampleRate = sampleRate;
    ns->blockLength = l;
    ns->frameLength = frameLength;
    ns->windowLength = 2 * l;
    ns->fftLength = 1;
    while (ns->fftLength < ns->windowLength) {
        ns->fftLength *= 2;
    }
    ns->halfLength = ns->fftLength / 2;
    ns->bandCount = bands;
    ns->blocksPerFrame = frameLength / l;
    ns->outputDelay = l - std::gcd(frameLength, l);

    if (KelMutexConstruct(&ns->mutex) == nullptr) {
        return nullptr;
    }
    if (KelAudioRFFTConstruct(&ns->fft, ns->fftLength, allocator) == nullptr) {
        KelMutexDestruct(&ns->mutex);
        return nullptr;
    }
    KelAudioRFFTScaleForward(&ns->fft, true);
    // From here a failure undoes the steps in reverse order, the mutex last.
    if (!AllocateBuffers(ns)) {
        FreeBuffers(ns);
        KelAudioRFFTDestruct(&ns->fft);
        KelMutexDestruct(&ns->mutex);
        return nullptr;
    }
    Initialise(ns);
    ns->nsOn = false;
    return ns;
}

void KelAudioNSDestruct(KelAudioNS *ns) {
    if (ns == nullptr) {
        return;
    }
    {
        Lock lock(&ns->mutex);
        FreeBuffers(ns);
        KelAudioRFFTDestruct(&ns->fft);
    }
    KelMutexDestruct(&ns->mutex);
}

void KelAudioNSSetNSOn(KelAudioNS *ns) {
    if (ns != nullptr) {
        Lock lock(&ns->mutex);
        ns->nsOn = true;
    }
}

void KelAudioNSSetNSOff(KelAudioNS *ns) {
    if (ns != nullptr) {
        Lock lock(&ns->mutex);
        ns->nsOn = false;
    }
}

KelBool KelAudioNSIsNSOn(KelAudioNS *ns) {
    if (ns == nullptr) {
        return false;
    }
    Lock lock(&ns->mutex);
    return ns->nsOn;
}

void KelAudioNSReset(KelAudioNS *ns) {
    if (ns != nullptr) {
        Lock lock(&ns->mutex);
        Initialise(ns);
    }
}

KelBool KelAudioNSSetNsLevel(KelAudioNS *ns, KelInt level) {
    if (ns == nullptr) {
        return false;
    }
    if (level < 0 || level > 2) {
        KEL_LOG_WARNING(kelAudioLogCategory, "KelAudioNSSetNsLevel: level %d refused, it stays %d", level,
                        KelAudioNSGetNsLevel(ns));
        return false;
    }
    Lock lock(&ns->mutex);
    ns->nsLevel = level;
    return true;
}

KelInt KelAudioNSGetNsLevel(KelAudioNS *ns) {
    if (ns == nullptr) {
        return 0;
    }
    Lock lock(&ns->mutex);
    return ns->nsLevel;
}

KelBool KelAudioNSRunNoiseSuppressor(KelAudioNS *ns, const KelInt16 *input, const KelBool *speech,
                                     KelInt16 *output) {
    if (ns == nullptr || input == nullptr || speech == nullptr || output == nullptr) {
        return false;
    }
    Lock lock(&ns->mutex);
    const KelUint l = ns->blockLength;
    const KelUint f = ns->frameLength;
    for (KelUint i = 0; i < f; ++i) {
        ns->pendingInput[ns->pendingCount + i] = input[i];
    }
    ns->pendingCount += f;

    KelUint consumed = 0;
    KelUint block = 0;
    while (ns->pendingCount - consumed >= l) {
        // At 11025 Hz with frames of 441, a remainder of 109 makes 550 samples, which is five
        // blocks for four decisions; the fifth reuses decision 3.
        const KelUint decision = std::min(block, ns->blocksPerFrame - 1);
        ProcessBlock(ns, ns->pendingInput + consumed, speech[decision], block,
                     ns->pendingOutput + ns->outputCount);
        ns->outputCount += l;
        consumed += l;
        ++block;
    }
    // Between calls pendingCount + outputCount stays equal to outputDelay. With frames of 441 and
    // blocks of 110 the delay is 109: the first frame makes 440 samples, hands out 441 of 549 and
    // leaves 108 there and 1 input sample here.
    ns->pendingCount -= consumed;
    std::memmove(ns->pendingInput, ns->pendingInput + consumed, ns->pendingCount * sizeof(float));

    // outputCount >= F always holds: the delay covers the largest remainder.
    std::memcpy(output, ns->pendingOutput, f * sizeof(KelInt16));
    ns->outputCount -= f;
    std::memmove(ns->pendingOutput, ns->pendingOutput + f, ns->outputCount * sizeof(KelInt16));
    return true;
}
