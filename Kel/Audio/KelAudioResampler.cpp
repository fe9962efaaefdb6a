/*
 * Converts interleaved audio between sample rates by sliding a windowed sinc filter over a ring of
 * recent input frames. A fixed-point position places the next output relative to that ring: adding
 * an input frame lowers it by one, an interpolated output raises it by the rate ratio, and an
 * output is due when its whole part equals that of the previous output. The rates must be set,
 * which derives the filter and its coefficient cache, before frames flow; Resample does this on
 * demand. Each resampler owns its cache, while the sinc tables are shared.
 */
#include "Kel/Audio/KelAudioResampler.h"

#include "Kel/Audio/KelToneGenerator.h"

#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Positions and steps are signed fixed point with 49 fraction bits, counted in input frames, so
// kOne is one input frame.
constexpr KelInt kFractionBits = 49;
constexpr KelInt64 kOne = KelInt64{1} << kFractionBits;
constexpr KelInt64 kFractionMask = kOne - 1;
// Equals -1.0 in the position format; the cache lookup tests for it explicitly before comparing
// distances.
constexpr KelInt64 kInvalidTag = static_cast<KelInt64>(0xFFFE000000000000ull);
// This is 2^37 out of 2^49, so coefficients are reused for a position within 1/4096 of an input
// frame of the one they were computed for.
constexpr KelInt64 kTagTolerance = KelInt64{32} << 32;
constexpr KelUint kRateLimit = 65535;

// Relaxed order suffices for this shared value because no other data is published through it.
std::atomic<KelInt> defaultQualityLevel{kelAudioResamplerDefaultQualityLevel};

inline KelInt64 IntegerPart(KelInt64 p) { return p >> kFractionBits; }

// Cutoff as a fraction of 16384: 8704 is 0.53 and 13920 about 0.85. A lower value shrinks the
// table stride and the gain, and lengthens the filter for the same number of zero crossings.
KelInt LowpassCutoff(KelInt level) {
    static constexpr KelInt16 cutoffs[3] = {8704, 10240, 12288};
    return level < 3 ? cutoffs[level] : 13920;
}

// Entry n of the windowed sinc table of the given size, in single precision.
KelInt16 FloatSincEntry(KelInt n, KelInt size) {
    // Zero crossings fall every 512 entries, so a table of 512 k entries spans k of them; n = 0
    // takes the limit of sin(x) / x.
    const float x = static_cast<float>(n) * 3.14159265f / 512.0f;
    const float s = n == 0 ? 1.0f : std::sin(x) / x;
    // The window angle runs from pi, where the window is 1, towards 2 pi, where it is nearly 0.
    // One half is enough, as the filter is symmetric.
    const float c = 3.14159265f + static_cast<float>(n) * 3.14159265f / static_cast<float>(size);
    const float w = KelAudioResamplerFloatBlackmanHarris4term(c);
    return static_cast<KelInt16>(static_cast<KelInt>(32767.0f * w * s + 0.5f));
}

// All sixteen tables in one block: table k starts after tables 1 .. k-1.
struct SincTables {
    // 136 is 1 + 2 + ... + 16; KelAudioResamplerSincTable finds a table's start from the same kind
    // of sum.
    KelInt16 values[512 * 136];
    SincTables() {
        KelInt offset = 0;
        for (KelInt k = 1; k <= 16; ++k) {
            const KelInt size = 512 * k;
            for (KelInt n = 0; n < size; ++n) {
                values[offset + n] = FloatSincEntry(n, size);
            }
            offset += size;
        }
    }
};

// The first call computes all 69632 entries; the language guarantees a single initialisation even
// when threads race here.
const SincTables &Tables() {
    static const SincTables tables;
    return tables;
}

// Ceiling of log2(v) for v >= 1.
KelInt CeilLog2(KelUint64 v) {
    KelInt n = 0;
    while ((KelUint64{1} << n) < v) {
        ++n;
    }
    return n;
}

// Resolves a level outside 0 to 15, such as the constructors' -1, to the current default and
// writes it back, so later changes of the default leave this resampler alone. The table it points
// to is shared and must not be freed.
void LoadLevel(KelAudioResampler *r) {
    if (r->qualityLevel < 0 || r->qualityLevel > 15) {
        r->qualityLevel = defaultQualityLevel.load(std::memory_order_relaxed);
    }
    r->zeroCrossings = r->qualityLevel + 1;
    r->sincTable = KelAudioResamplerSincTable(r->zeroCrossings);
    r->tableSize = 512 * r->zeroCrossings;
    r->lastTableIndex = r->tableSize - 1;
    r->cutoff = static_cast<KelInt16>(LowpassCutoff(r->qualityLevel));
}

KelAudioResampler *ConstructBase(KelAudioResampler *r, KelInt level, KelAllocator *allocator) {
    if (allocator == nullptr) {
        return nullptr;
    }
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->qualityLevel = level;
    r->allocator = allocator;
    LoadLevel(r);
    // Zeroed tags would pass for valid entries at position 0, so they are set to the invalid mark.
    KelAudioResamplerFlushCoeffCache(r);
    return r;
}

// The allocator is given the size back, so cacheBytes must stay in step with the pointer.
void FreeCache(KelAudioResampler *r) {
    if (r->coefficientCache != nullptr) {
        KelAllocatorDeallocate(r->allocator, r->coefficientCache, static_cast<KelSizeT>(r->cacheBytes));
    }
    r->coefficientCache = nullptr;
    r->cacheBytes = 0;
}

// Copies the stream state but not the coefficient cache, which belongs to one resampler; a shared
// pointer would be freed twice.
void CopyState(KelAudioResampler *r, const KelAudioResampler *o) {
    r->channels = o->channels;
    r->writeIndex = o->writeIndex;
    r->taps = o->taps;
    r->halfTaps = o->halfTaps;
    r->outputCount = o->outputCount;
    r->cacheHits = o->cacheHits;
    r->cacheMisses = o->cacheMisses;
    r->repeatedCount = o->repeatedCount;
    r->discardedCount = o->discardedCount;
    std::memcpy(r->history, o->history, sizeof r->history);
    r->previousPosition = o->previousPosition;
    r->position = o->position;
    r->step = o->step;
    r->filterStride = o->filterStride;
    r->filterGain = o->filterGain;
    r->sincTable = o->sincTable;
    r->tableSize = o->tableSize;
    r->lastTableIndex = o->lastTableIndex;
    r->cutoff = o->cutoff;
    r->zeroCrossings = o->zeroCrossings;
    r->qualityLevel = o->qualityLevel;
    r->allocator = o->allocator;
    r->initialized = o->initialized;
    KelAudioResamplerFlushCoeffCache(r);
    // No corrected rate reaches this value, so the next Resample call goes through SetSampleRates
    // and builds a cache for this record.
    r->inRate = 0xFFFFFFFFu;
    r->outRate = 0xFFFFFFFFu;
}

// Fills one wing of the filter, walking from tap first in the given direction until the table or
// the taps run out. fraction is the distance from the output position to that first tap, with 49
// fraction bits.
void FillCoefficients(const KelAudioResampler *r, KelUint64 fraction, KelInt first, KelInt direction,
                      KelInt16 *coefficients) {
    const KelInt16 *table = r->sincTable;
    // Rounded from 49 to 16 fraction bits; times half the stride this gives a table index with 23
    // fraction bits, of which 8 are kept for interpolation.
    const KelInt64 f16 = static_cast<KelInt64>((fraction + (KelUint64{1} << 32)) >> 33);
    KelInt64 t = f16 * (r->filterStride / 2) + 0x4000;
    KelInt64 index = t >> 23;
    t >>= 15;
    KelInt sub = static_cast<KelInt>(t & 0xFF);
    // Stopping below lastTableIndex keeps table[index + 1] in range.
    for (KelInt k = first; index < r->lastTableIndex && k >= 0 && k < r->taps; k += direction) {
        const KelInt a = table[index];
        const KelInt b = table[index + 1];
        const KelInt16 v = static_cast<KelInt16>(a + (((b - a) * sub + 128) >> 8));
        // Applies the gain and halves the result, rounding each time. At quality level 3 without
        // downsampling the gain is 27839, so the peak entry 32767 becomes 13919. The half scale
        // gives the 32-bit sums headroom.
        coefficients[k] = static_cast<KelInt16>((((v * 2 * r->filterGain + 0x8000) >> 16) + 1) >> 1);
        t += r->filterStride;
        index = t >> 8;
        sub = static_cast<KelInt>(t & 0xFF);
    }
}

// Clipping happens at half scale, so the doubling stays within 16 bits: results are even and run
// from -32768 to 32766.
inline KelInt16 FinishSample(KelUint32 sum) {
    const KelInt16 v = static_cast<KelInt16>(static_cast<KelInt32>(sum + 0x4000u) >> 15);
    const KelInt clipped = v < -16384 ? -16384 : (v > 16383 ? 16383 : v);
    return static_cast<KelInt16>(clipped * 2);
}

// Produces one frame in the 16-bit or equal-rate way; returns false when
// input is needed and none is left.
template <typename Read>
KelBool NextOutput(KelAudioResampler *r, Read &read, KelInt16 *frame) {
    // Equal rates need no filtering: once the initial fill is done, each frame read releases the
    // one halfTaps places after the oldest in the ring, a pure delay. The position then stays put.
    if (r->inRate == r->outRate) {
        KelInt16 in[kelAudioResamplerMaxChannels];
        for (;;) {
            if (!read(in)) {
                return false;
            }
            if (IntegerPart(r->position) != IntegerPart(r->previousPosition)) {
                KelAudioResamplerMultiChannelAddInputHistorySample(r, in);
                continue;
            }
            const KelInt slot = (r->writeIndex + r->halfTaps) % r->taps;
            std::memcpy(frame, r->history + slot * r->channels, sizeof(KelInt16) * r->channels);
            std::memcpy(r->history + r->writeIndex * r->channels, in, sizeof(KelInt16) * r->channels);
            r->writeIndex = (r->writeIndex + 1) % r->taps;
            return true;
        }
    }
    KelInt16 in[kelAudioResamplerMaxChannels];
    // With a step of 1.5, one and two frames are read in turn: 0.0 rises to 1.5 and one frame
    // brings it to 0.5; the next rise, to 2.0, takes two.
    while (IntegerPart(r->position) != IntegerPart(r->previousPosition)) {
        if (!read(in)) {
            return false;
        }
        KelAudioResamplerMultiChannelAddInputHistorySample(r, in);
    }
    KelAudioResamplerMultiChannelInterpolateSample(r, frame);
    return true;
}

}  // namespace

// Runs until the input is exhausted, so all frames are taken in and the next call continues from
// the state left here. output needs room for the count PredictedNumberOfOutputSamples gives for
// these frames.
KelUint KelAudioResamplerMultiChannelInterpolateBuffer(KelAudioResampler *r, const KelInt16 *input, KelUint frames,
                                                       KelInt16 *output, KelUint *outFrameCount) {
    KelUint used = 0;
    const KelInt ch = r->channels;
    auto read = [&](KelInt16 *frame) {
        if (used == frames) {
            return false;
        }
        std::memcpy(frame, input + static_cast<KelSizeT>(used) * ch, sizeof(KelInt16) * ch);
        ++used;
        return true;
    };
    KelUint produced = 0;
    while (NextOutput(r, read, output + static_cast<KelSizeT>(produced) * ch)) {
        ++produced;
    }
    if (outFrameCount != nullptr) {
        *outFrameCount = produced;
    }
    return produced;
}

// Filters the upper 16 bits of each sample and returns the result in the upper half of the output.
// The rates must be set first, since a zero inRate would divide by zero.
KelUint KelAudioResamplerMultiChannelInterpolateBuffer32Bit(KelAudioResampler *r, const KelInt32 *input, KelUint frames,
                                                            KelInt32 *output, KelUint *outFrameCount) {
    const KelUint g = KelAudioResamplerGCD(r->inRate, r->outRate);
    const KelUint64 num = static_cast<KelUint64>(frames) * (r->outRate / g);
    const KelUint64 den = r->inRate / g;
    // The frame count the ratio calls for, rounded up: 480 frames from 48000 to 44100 give 480 *
    // 147 / 160 = 441 exactly.
    const KelUint64 expected = (num + den - 1) / den;
    const bool exact = num % den == 0;
    KelUint used = 0;
    const KelInt ch = r->channels;
    auto read = [&](KelInt16 *frame) {
        if (used == frames) {
            return false;
        }
        for (KelInt c = 0; c < ch; ++c) {
            frame[c] = static_cast<KelInt16>(input[static_cast<KelSizeT>(used) * ch + c] >> 16);
        }
        ++used;
        return true;
    };
    KelUint produced = 0;
    KelInt16 frame[kelAudioResamplerMaxChannels];
    while (NextOutput(r, read, frame)) {
        // Surplus frames are still computed, because history and position must advance, but they
        // are dropped and counted.
        if (produced < expected) {
            for (KelInt c = 0; c < ch; ++c) {
                output[static_cast<KelSizeT>(produced) * ch + c] = static_cast<KelInt32>(
                    static_cast<KelUint32>(static_cast<KelUint16>(frame[c])) << 16);
            }
            ++produced;
        } else {
            ++r->discardedCount;
        }
    }
    // When the ratio is exact and one frame is lacking, such as 440 of 441, the last frame is
    // repeated. With an inexact ratio the shorter count stands.
    if (exact && produced > 0 && produced + 1 == expected) {
        std::memcpy(output + static_cast<KelSizeT>(produced) * ch, output + static_cast<KelSizeT>(produced - 1) * ch,
                    sizeof(KelInt32) * ch);
        ++produced;
        ++r->repeatedCount;
    }
    if (outFrameCount != nullptr) {
        *outFrameCount = produced;
    }
    return produced;
}

const KelInt16 *KelAudioResamplerSincTable(KelInt zeroCrossings) {
    if (zeroCrossings < 1 || zeroCrossings > 16) {
        return nullptr;
    }
    // Table 3 starts at 512 * 2 * 3 / 2 = 1536, after tables of 512 and 1024 entries.
    const KelInt offset = 512 * (zeroCrossings - 1) * zeroCrossings / 2;
    return Tables().values + offset;
}

KelAudioResampler *KelAudioResamplerConstruct(KelAudioResampler *r, KelAllocator *allocator) {
    return ConstructBase(r, -1, allocator);
}

KelAudioResampler *KelAudioResamplerConstructWithQualityLevel(KelAudioResampler *r, KelInt level,
                                                              KelAllocator *allocator) {
    return ConstructBase(r, level < 0 ? -1 : (level > 15 ? 15 : level), allocator);
}

// Runs 1024 frames of silence through a new resampler, so that silence rather than real input goes
// towards the filter's initial fill. On failure the cache is freed and null is returned.
KelAudioResampler *KelAudioResamplerConstructWithDelay(KelAudioResampler *r, KelUint inRate, KelUint outRate,
                                                       KelUint bytesPerOutputSample, KelInt channels,
                                                       KelAllocator *allocator) {
    if (ConstructBase(r, -1, allocator) == nullptr) {
        return nullptr;
    }
    KelUint correctedIn = inRate;
    KelUint correctedOut = outRate;
    KelAudioResamplerCorrectSampleRateRange(&correctedIn, &correctedOut);
    // Initialize checks the channel count that the buffer sizes below are computed from, so it has
    // to come first.
    if ((bytesPerOutputSample != 2 && bytesPerOutputSample != 4) ||
        !KelAudioResamplerInitialize(r, correctedIn, correctedOut, channels)) {
        KelAudioResamplerDestruct(r);
        return nullptr;
    }
    constexpr KelUint primeFrames = 1024;
    const KelSizeT silenceBytes = static_cast<KelSizeT>(primeFrames) * channels * bytesPerOutputSample;
    const KelSizeT scratchBytes =
        (static_cast<KelSizeT>(KelAudioResamplerPredictedNumberOfOutputSamples(r, primeFrames)) + 2) * channels *
        bytesPerOutputSample;
    void *silence = KelAllocatorAllocate(allocator, silenceBytes);
    void *scratch = KelAllocatorAllocate(allocator, scratchBytes);
    KelBool ok = silence != nullptr && scratch != nullptr;
    if (ok) {
        std::memset(silence, 0, silenceBytes);
        KelUint outBytes = 0;
        // The uncorrected rates may be passed: Resample corrects them the same way and finds them
        // equal to the stored ones.
        ok = KelAudioResamplerResample(r, silence, inRate, scratch, outRate, &outBytes, primeFrames,
                                       bytesPerOutputSample, channels);
    }
    if (silence != nullptr) {
        KelAllocatorDeallocate(allocator, silence, silenceBytes);
    }
    if (scratch != nullptr) {
        KelAllocatorDeallocate(allocator, scratch, scratchBytes);
    }
    if (!ok) {
        KelAudioResamplerDestruct(r);
        return nullptr;
    }
    return r;
}

// Frees the cache but not the sinc table, which is shared. Clearing initialized makes a later
// Resample start afresh.
void KelAudioResamplerDestruct(KelAudioResampler *r) {
    FreeCache(r);
    r->initialized = false;
}

// The record is cleared first because CopyState leaves the cache fields untouched, and garbage
// there would later be freed.
KelAudioResampler *KelAudioResamplerConstructCopy(KelAudioResampler *r, const KelAudioResampler *other) {
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    CopyState(r, other);
    return r;
}

KelAudioResampler *KelAudioResamplerAssign(KelAudioResampler *r, const KelAudioResampler *other) {
    if (r != other) {
        CopyState(r, other);
    }
    return r;
}

// Filter length in taps: twice the zero crossings divided by the cutoff, widened by inRate /
// outRate when the rate drops. At level 3 (4 crossings, cutoff 13920) 48000 to 48000 gives 9 taps
// and 48000 to 24000 gives 19.
KelInt64 KelAudioResamplerRequiredHistoryLength(KelUint inRate, KelUint outRate, KelInt zeroCrossings,
                                                KelInt cutoff) {
    if (outRate == 0 || cutoff <= 0) {
        // Far above the tap limit, so both callers refuse the rates.
        return KelInt64{1} << 40;
    }
    const KelInt64 in = inRate;
    const KelInt64 out = outRate;
    if (out < in) {
        return ((((out / 2) + in * zeroCrossings * 2) / out) * 16384 + cutoff / 2) / cutoff;
    }
    return (static_cast<KelInt64>(zeroCrossings) * 32768 + cutoff / 2) / cutoff;
}

void KelAudioResamplerCorrectSampleRateRange(KelUint *inRate, KelUint *outRate) {
    const KelUint m = *inRate > *outRate ? *inRate : *outRate;
    if (m <= kRateLimit) {
        return;
    }
    // The smallest divisor that fits is raised by one if that leaves no larger remainder for
    // either rate: 96000 and 48000 start at 2, but 3 also divides both, so they become 32000 and
    // 16000.
    KelUint d = (m + kRateLimit - 1) / kRateLimit;
    if (*inRate % (d + 1) <= *inRate % d && *outRate % (d + 1) <= *outRate % d) {
        d += 1;
    }
    *inRate = (*inRate + d / 2) / d;
    *outRate = (*outRate + d / 2) / d;
}

KelUint KelAudioResamplerGCD(KelUint a, KelUint b) {
    while (a != 0) {
        const KelUint t = b % a;
        b = a;
        a = t;
    }
    return b;
}

// Needed whenever stride, gain or tap count change, since a tag records the position alone.
void KelAudioResamplerFlushCoeffCache(KelAudioResampler *r) {
    for (KelInt64 &tag : r->cacheTags) {
        tag = kInvalidTag;
    }
}

KelInt KelAudioResamplerSetDefaultQualityLevel(KelInt level) {
    // An invalid level changes nothing and returns the default in force.
    if (level >= 0 && level <= 15) {
        defaultQualityLevel.store(level, std::memory_order_relaxed);
        return level;
    }
    return defaultQualityLevel.load(std::memory_order_relaxed);
}

KelInt KelAudioResamplerGetDefaultQualityLevel(void) { return defaultQualityLevel.load(std::memory_order_relaxed); }

KelInt KelAudioResamplerGetQualityLevel(const KelAudioResampler *r) { return r == nullptr ? -1 : r->qualityLevel; }

// Returns 1 on success or when the rates are already set, -5 for a zero rate, -1 when the filter
// is too long and -2 when the cache cannot be allocated. A failure leaves the record as it was.
KelInt KelAudioResamplerSetSampleRates(KelAudioResampler *r, KelUint inRate, KelUint outRate) {
    KelAudioResamplerCorrectSampleRateRange(&inRate, &outRate);
    if (inRate == r->inRate && outRate == r->outRate) {
        return 1;
    }
    // Tested after the correction, which can round a small rate to zero: 1 and 200000 are divided
    // by 5 and give 0 and 40000.
    if (inRate == 0 || outRate == 0) {
        return -5;
    }
    // Plan everything first; the resampler changes only when the plan is sound.
    const KelInt64 taps64 = KelAudioResamplerRequiredHistoryLength(inRate, outRate, r->zeroCrossings, r->cutoff);
    if (taps64 > kelAudioResamplerMaxTaps || taps64 < 1 ||
        taps64 * (r->channels > 0 ? r->channels : 1) > kelAudioResamplerHistorySamples) {
        std::printf("Required filter is too long - coefficients required: % 5d  Maximum coefficients allowed: % 5d\n",
                    static_cast<int>(taps64 > 0x7FFFFFFF ? 0x7FFFFFFF : taps64), kelAudioResamplerMaxTaps);
        return -1;
    }
    const KelInt taps = static_cast<KelInt>(taps64);
    // The reduced output rate is the number of distinct fractions the position runs through: 147
    // for 48000 to 44100.
    KelUint phases = outRate / KelAudioResamplerGCD(inRate, outRate);
    if (phases > kelAudioResamplerCacheTags) {
        phases = kelAudioResamplerCacheTags;
    }
    // A power of two lets the top fraction bits index the cache. If the cap does not apply, 147
    // phases take 256 entries, the shift is 49 - 8 = 41 and fraction 0.5 lands in slot 128.
    const KelInt entriesLog2 = CeilLog2(phases);
    const KelInt entries = 1 << entriesLog2;
    const KelInt lengthLog2 = CeilLog2(static_cast<KelUint64>(taps));
    const KelInt length = 1 << lengthLog2;
    const KelSizeT bytes = static_cast<KelSizeT>(entries) * length * sizeof(KelInt16);
    auto *cache = static_cast<KelInt16 *>(KelAllocatorAllocate(r->allocator, bytes));
    if (cache == nullptr) {
        return -2;
    }
    // The old cache goes once the new one exists, so a failed allocation loses nothing.
    FreeCache(r);
    KelAudioResamplerFlushCoeffCache(r);
    r->coefficientCache = cache;
    r->cacheBytes = static_cast<KelInt>(bytes);
    r->cacheEntries = entries;
    r->cacheEntriesLog2 = entriesLog2;
    r->entryLength = length;
    r->entryLengthLog2 = lengthLog2;
    r->cacheIndexShift = kFractionBits - entriesLog2;
    r->tagToleranceLow = 0;
    r->tagToleranceHigh = 32;

    // ratio has 16 fraction bits, and 2.0 steps 512 table entries per tap before the cutoff is
    // applied. Halving the rate gives ratio 65536 and gain 16384: the sinc becomes twice as wide
    // and half as high, which holds the level.
    KelInt64 ratio = 0x20000;
    KelInt64 gain = 0x7FFF;
    const KelInt64 in = inRate;
    const KelInt64 out = outRate;
    if (out < in) {
        ratio = 2 * ((out << 16) / in) + (4 * ((out << 16) % in) + in) / (2 * in);
        gain = static_cast<KelInt16>((out * 32768 + in / 2) / in);
    }
    // in << 49 can exceed 64 bits, so the quotient is formed with 32 fraction bits and the
    // remainder supplies the last 17, rounded.
    const KelUint64 scaled = static_cast<KelUint64>(in) << 32;
    const KelUint64 q = scaled / static_cast<KelUint64>(out);
    const KelUint64 rem = scaled % static_cast<KelUint64>(out);
    r->step = static_cast<KelInt64>((q << 17) + ((rem << 17) + static_cast<KelUint64>(out) / 2) / out);
    r->filterStride = static_cast<KelInt>((ratio * r->cutoff + 0x2000) >> 14);
    r->filterGain = static_cast<KelInt16>((gain * r->cutoff + 0x2000) >> 14);

    // The ring is unrolled oldest first into its new length: growing puts zeros before the old
    // frames, shrinking drops the oldest. After Reset oldTaps is 0, so the loop and its modulo do
    // not run.
    if (taps != r->taps) {
        KelInt16 old[kelAudioResamplerHistorySamples];
        const KelInt ch = r->channels;
        const KelInt oldTaps = r->taps;
        for (KelInt i = 0; i < oldTaps; ++i) {
            const KelInt slot = (r->writeIndex + i) % oldTaps;
            std::memcpy(old + i * ch, r->history + slot * ch, sizeof(KelInt16) * ch);
        }
        std::memset(r->history, 0, sizeof r->history);
        if (taps >= oldTaps) {
            std::memcpy(r->history + (taps - oldTaps) * ch, old, sizeof(KelInt16) * ch * oldTaps);
        } else {
            std::memcpy(r->history, old + (oldTaps - taps) * ch, sizeof(KelInt16) * ch * taps);
        }
        r->writeIndex = 0;
        r->taps = taps;
        r->halfTaps = taps / 2;
    }
    r->inRate = inRate;
    r->outRate = outRate;
    return 1;
}

KelBool KelAudioResamplerInitialize(KelAudioResampler *r, KelUint inRate, KelUint outRate, KelInt channels) {
    LoadLevel(r);
    KelAudioResamplerCorrectSampleRateRange(&inRate, &outRate);
    if (inRate == 0 || outRate == 0 || channels < 1 || channels > kelAudioResamplerMaxChannels) {
        return false;
    }
    // Checked ahead of Reset, so refused rates do not wipe the history.
    const KelInt64 taps = KelAudioResamplerRequiredHistoryLength(inRate, outRate, r->zeroCrossings, r->cutoff);
    if (taps > kelAudioResamplerMaxTaps || taps * channels > kelAudioResamplerHistorySamples) {
        return false;
    }
    KelAudioResamplerReset(r, inRate, outRate, channels);
    return r->initialized;
}

void KelAudioResamplerReset(KelAudioResampler *r, KelUint inRate, KelUint outRate, KelInt channels) {
    r->channels = channels;
    r->writeIndex = 0;
    r->taps = 0;
    r->halfTaps = 0;
    r->outputCount = r->cacheHits = r->cacheMisses = r->repeatedCount = r->discardedCount = 0;
    std::memset(r->history, 0, sizeof r->history);
    // Zero rates defeat the early return in SetSampleRates, so the filter and cache are built even
    // if the rates are unchanged.
    r->inRate = 0;
    r->outRate = 0;
    r->previousPosition = 0;
    r->position = 0;
    const KelInt status = KelAudioResamplerSetSampleRates(r, inRate, outRate);
    // Must follow SetSampleRates, which determines halfTaps. With previousPosition at 0, halfTaps
    // input frames have to be added before the first output.
    r->position = static_cast<KelInt64>(r->halfTaps) << kFractionBits;
    r->initialized = status > 0 && r->coefficientCache != nullptr;
}

// Replays the position arithmetic of a conversion on local copies, leaving the record unchanged.
// The 32-bit path can still drop or repeat frames against this count.
KelUint KelAudioResamplerPredictedNumberOfOutputSamples(const KelAudioResampler *r, KelUint inputFrames) {
    KelInt64 p = r->position;
    const KelInt64 q0 = r->previousPosition;
    if (r->inRate == r->outRate) {
        KelUint pending = static_cast<KelUint>(IntegerPart(p) - IntegerPart(q0));
        return inputFrames > pending ? inputFrames - pending : 0;
    }
    KelInt64 q = q0;
    KelUint used = 0;
    KelUint produced = 0;
    for (;;) {
        while (IntegerPart(p) != IntegerPart(q)) {
            if (used == inputFrames) {
                return produced;
            }
            ++used;
            p -= kOne;
        }
        ++produced;
        q = p;
        p += r->step;
    }
}

// Frames to add before the next output is due. At equal rates NextOutput reads one further frame
// along with the output itself.
KelUint KelAudioResamplerInputSamplesNeeded(const KelAudioResampler *r) {
    return static_cast<KelUint>(IntegerPart(r->position) - IntegerPart(r->previousPosition));
}

// Overwrites the oldest frame. The window thereby moves on by one frame, so the position within it
// drops by one.
void KelAudioResamplerMultiChannelAddInputHistorySample(KelAudioResampler *r, const KelInt16 *frame) {
    std::memcpy(r->history + r->writeIndex * r->channels, frame, sizeof(KelInt16) * r->channels);
    r->writeIndex = (r->writeIndex + 1) % r->taps;
    r->position -= kOne;
}

void KelAudioResamplerCalculateFirCoefficients(const KelAudioResampler *r, KelInt64 position,
                                               KelInt16 *coefficients) {
    // The whole set is cleared so that taps the table does not reach are 0
    // rather than left over from an earlier phase.
    std::memset(coefficients, 0, sizeof(KelInt16) * r->taps);
    const KelUint64 fraction = static_cast<KelUint64>(position & kFractionMask);
    // Tap centre lies at or just before the output position and centre + 1 after it, so the wings
    // start at distances fraction and 1 - fraction.
    const KelInt centre = r->halfTaps + static_cast<KelInt>(IntegerPart(position));
    FillCoefficients(r, fraction, centre, -1, coefficients);
    FillCoefficients(r, static_cast<KelUint64>(kOne) - fraction, centre + 1, 1, coefficients);
}

// writeIndex marks the oldest frame, so the sum runs from there to the end of the ring and then
// from 0, while k counts taps from oldest to newest.
void KelAudioResamplerMultiChannelFir_C_(const KelAudioResampler *r, const KelInt16 *coefficients,
                                         KelInt16 *frame) {
    const KelInt ch = r->channels;
    for (KelInt c = 0; c < ch; ++c) {
        KelUint32 sum = 0;  // wraps like the 32-bit accumulator of the SIMD form
        KelInt k = 0;
        for (KelInt i = r->writeIndex; i < r->taps; ++i, ++k) {
            sum += static_cast<KelUint32>(r->history[i * ch + c] * coefficients[k]);
        }
        for (KelInt i = 0; i < r->writeIndex; ++i, ++k) {
            sum += static_cast<KelUint32>(r->history[i * ch + c] * coefficients[k]);
        }
        frame[c] = FinishSample(sum);
    }
}

void KelAudioResamplerMultiChannelFir_SSE2_(const KelAudioResampler *r, const KelInt16 *coefficients,
                                            KelInt16 *frame) {
    if (r->channels == 2) {
        // Interleaved stereo: four frames per step, each coefficient used for both channels.
        auto dot2 = [](const KelInt16 *h, const KelInt16 *c, KelInt frames, KelUint32 *left, KelUint32 *right) {
            __m128i acc = _mm_setzero_si128();
            KelInt k = 0;
            for (; k + 4 <= frames; k += 4) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 2 * k));
                const __m128i c4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c + k));
                // Doubling gives c0 c0 c1 c1 to match L0 R0 L1 R1; the low and high product halves
                // then interleave into full 32-bit products.
                const __m128i cc = _mm_unpacklo_epi16(c4, c4);
                const __m128i lo = _mm_mullo_epi16(x, cc);
                const __m128i hi = _mm_mulhi_epi16(x, cc);
                acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)));
            }
            acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
            KelUint32 l = static_cast<KelUint32>(_mm_cvtsi128_si32(acc));
            KelUint32 rr = static_cast<KelUint32>(_mm_cvtsi128_si32(_mm_shuffle_epi32(acc, 0x55)));
            for (; k < frames; ++k) {
                l += static_cast<KelUint32>(h[2 * k] * c[k]);
                rr += static_cast<KelUint32>(h[2 * k + 1] * c[k]);
            }
            *left += l;
            *right += rr;
        };
        KelUint32 left = 0;
        KelUint32 right = 0;
        // The ring is summed in two straight runs. Sums wrap modulo 2^32, so the order of addition
        // does not matter and the result equals that of the C form.
        const KelInt first = r->taps - r->writeIndex;
        dot2(r->history + 2 * r->writeIndex, coefficients, first, &left, &right);
        dot2(r->history, coefficients + first, r->writeIndex, &left, &right);
        frame[0] = FinishSample(left);
        frame[1] = FinishSample(right);
        return;
    }
    if (r->channels != 1) {
        KelAudioResamplerMultiChannelFir_C_(r, coefficients, frame);
        return;
    }
    auto dot = [](const KelInt16 *a, const KelInt16 *b, KelInt n) {
        __m128i acc = _mm_setzero_si128();
        KelInt i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(x, y));
        }
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
        KelUint32 sum = static_cast<KelUint32>(_mm_cvtsi128_si32(acc));
        for (; i < n; ++i) {
            sum += static_cast<KelUint32>(a[i] * b[i]);
        }
        return sum;
    };
    const KelInt first = r->taps - r->writeIndex;
    const KelUint32 sum = dot(r->history + r->writeIndex, coefficients, first) +
                          dot(r->history, coefficients + first, r->writeIndex);
    frame[0] = FinishSample(sum);
}

// Produces one frame at the current position and then steps on. The input frames due must have
// been added, and SetSampleRates must have built the cache.
void KelAudioResamplerMultiChannelInterpolateSample(KelAudioResampler *r, KelInt16 *frame) {
    const KelInt slot = static_cast<KelInt>((r->position & kFractionMask) >> r->cacheIndexShift);
    KelInt16 *coefficients = r->coefficientCache + static_cast<KelSizeT>(slot) * r->entryLength;
    ++r->outputCount;
    // Unsigned subtraction has no signed overflow. The tag holds the whole part of the position
    // too, since that decides which tap is the centre.
    const KelUint64 diff = static_cast<KelUint64>(r->cacheTags[slot]) - static_cast<KelUint64>(r->position);
    const KelInt64 sdiff = static_cast<KelInt64>(diff);
    const bool hit = r->cacheTags[slot] != kInvalidTag && (sdiff < 0 ? -static_cast<KelUint64>(diff) : diff) <=
                                                               static_cast<KelUint64>(kTagTolerance);
    if (hit) {
        ++r->cacheHits;
    } else {
        ++r->cacheMisses;
        r->cacheTags[slot] = r->position;
        KelAudioResamplerCalculateFirCoefficients(r, r->position, coefficients);
    }
    KelAudioResamplerMultiChannelFir_SSE2_(r, coefficients, frame);
    r->previousPosition = r->position;
    r->position += r->step;
}

// Input and output share one sample size: 2 bytes selects the 16-bit path, 4 the 32-bit path.
// outBytes is 0 on every failure, and the caller must supply enough output space.
KelBool KelAudioResamplerResample(KelAudioResampler *r, const void *input, KelUint inRate, void *output,
                                  KelUint outRate, KelUint *outBytes, KelUint inputFrames,
                                  KelUint bytesPerOutputSample, KelInt channels) {
    *outBytes = 0;
    KelAudioResamplerCorrectSampleRateRange(&inRate, &outRate);
    if (inRate == 0 || outRate == 0) {
        return false;
    }
    // First use initialises the record; after that a different channel count is refused rather
    // than adopted.
    if (!r->initialized && !KelAudioResamplerInitialize(r, inRate, outRate, channels)) {
        return false;
    }
    if (channels != r->channels || (bytesPerOutputSample != 2 && bytesPerOutputSample != 4)) {
        return false;
    }
    if ((inRate != r->inRate || outRate != r->outRate) && KelAudioResamplerSetSampleRates(r, inRate, outRate) <= 0) {
        return false;
    }
    KelUint frames;
    if (bytesPerOutputSample == 2) {
        frames = KelAudioResamplerMultiChannelInterpolateBuffer(r, static_cast<const KelInt16 *>(input), inputFrames,
                                                                static_cast<KelInt16 *>(output), nullptr);
    } else {
        frames = KelAudioResamplerMultiChannelInterpolateBuffer32Bit(r, static_cast<const KelInt32 *>(input), inputFrames,
                                                                     static_cast<KelInt32 *>(output), nullptr);
    }
    *outBytes = static_cast<KelUint>(channels) * bytesPerOutputSample * frames;
    return true;
}

void KelAudioResamplerAddInputHistorySample(KelAudioResampler *r, KelInt16 sample) {
    if (r->channels != 1) {
        return;
    }
    KelAudioResamplerMultiChannelAddInputHistorySample(r, &sample);
}

// Mono variant that computes its coefficients anew for each output and sums in 64 bits, so a large
// sum saturates instead of wrapping. It does not check whether input is due.
KelInt16 KelAudioResamplerInterpolateSample(KelAudioResampler *r) {
    if (r->channels != 1) {
        return 0;
    }
    KelInt16 coefficients[kelAudioResamplerMaxTaps];
    KelAudioResamplerCalculateFirCoefficients(r, r->position, coefficients);
    ++r->outputCount;
    KelInt64 sum = 0;
    KelInt k = 0;
    for (KelInt i = r->writeIndex; i < r->taps; ++i, ++k) {
        sum += KelInt64{r->history[i]} * coefficients[k];
    }
    for (KelInt i = 0; i < r->writeIndex; ++i, ++k) {
        sum += KelInt64{r->history[i]} * coefficients[k];
    }
    // Coefficients are half scale: the rounded half-scale value is doubled.
    const KelInt64 v = ((sum + 0x4000) >> 15) * 2;
    r->previousPosition = r->position;
    r->position += r->step;
    return static_cast<KelInt16>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Unlike NextOutput, this filters at equal rates as well. No output size is passed, so the buffer
// must hold all the frames the input yields.
KelUint KelAudioResamplerInterpolateBuffer(KelAudioResampler *r, const KelInt16 *input, KelUint inputFrames,
                                           KelInt16 *output) {
    if (r->channels != 1 || !r->initialized) {
        return 0;
    }
    KelUint used = 0;
    KelUint produced = 0;
    for (;;) {
        while (IntegerPart(r->position) != IntegerPart(r->previousPosition)) {
            if (used == inputFrames) {
                return produced;
            }
            KelAudioResamplerAddInputHistorySample(r, input[used++]);
        }
        output[produced++] = KelAudioResamplerInterpolateSample(r);
    }
}

namespace {

// 32768 sin(i pi / 256) for i = 0 .. 256, capped at 32767: half a period.
const KelInt16 *HalfSineTable() {
    // The 257th entry lets interpolation from index 255 read its upper neighbour.
    static const struct Table {
        KelInt16 v[257];
        Table() {
            for (KelInt i = 0; i <= 256; ++i) {
                const double s = std::round(32768.0 * std::sin(i * 3.14159265358979323846 / 256.0));
                v[i] = static_cast<KelInt16>(s > 32767.0 ? 32767.0 : s);
            }
        }
    } table;
    return table.v;
}

// Adds a quarter turn; the 16-bit wrap drops whole turns, so callers may pass two or three times a
// phase.
inline KelInt16 Cos8(KelInt phase) {
    return KelAudioResamplerSin8(static_cast<KelInt16>(static_cast<KelUint16>(phase + 16384)));
}

}  // namespace

KelInt16 KelAudioResamplerSin6pShort(KelInt16 phase) { return KelToneGeneratorSin6pShort(phase); }

// A full turn is 65536, so phase 16384 is pi / 2 and gives 32767. The table covers half a turn,
// and negative phases use the odd symmetry of the sine.
KelInt16 KelAudioResamplerSin8(KelInt16 phase) {
    const KelInt16 *table = HalfSineTable();
    const KelInt magnitude = phase < 0 ? -KelInt{phase} : phase;
    // Phase -32768 has magnitude 256 * 128; the mask turns index 256 into 0, which gives sin(-pi)
    // = 0.
    const KelInt index = (magnitude >> 7) & 0xFF;
    const KelInt fraction = magnitude & 0x7F;
    const KelInt v = table[index] + (((table[index + 1] - table[index]) * fraction + 64) >> 7);
    return static_cast<KelInt16>(phase < 0 ? -v : v);
}

KelInt16 KelAudioResamplerVonHann(KelInt16 phase) {
    const KelInt v = (32768 - Cos8(phase)) >> 1;
    return static_cast<KelInt16>(v > 32767 ? 32767 : v);
}

KelInt16 KelAudioResamplerBlackmanHarris4term(KelInt16 phase) {
    // The coefficients in Q15: 0.35875, 0.48829, 0.14128, 0.01168.
    constexpr KelInt a0 = 11756, a1 = 16000, a2 = 4629, a3 = 383;
    const KelInt p = phase;
    // Phase 0 gives 11756 - 16000 + 4629 - 383 = 2; half a turn sums to 32768, which the clamp
    // brings to 32767.
    const KelInt v = a0 - ((a1 * Cos8(p) + 0x4000) >> 15) + ((a2 * Cos8(2 * p) + 0x4000) >> 15) -
                     ((a3 * Cos8(3 * p) + 0x4000) >> 15);
    return static_cast<KelInt16>(v < 0 ? 0 : (v > 32767 ? 32767 : v));
}

void KelAudioResamplerInitSincTable(KelInt16 *table) {
    // pi in Q20, for sin(x) / x with x = n pi / 512.
    constexpr KelInt64 piQ20 = 3294199;
    for (KelInt n = 0; n < kelAudioResamplerWindowSize; ++n) {
        // The window's angle runs from pi over the table: phase 32768 + 4 n.
        const KelInt w = KelAudioResamplerBlackmanHarris4term(static_cast<KelInt16>(static_cast<KelUint16>(32768 + 4 * n)));
        KelInt64 s = 32767;
        if (n != 0) {
            // Phase 64 n stands for n pi / 512, so n = 512 is the first zero crossing. At n = 256
            // the quotient below is 32767 * 2 / pi, or 20860.
            const KelInt sine = KelAudioResamplerSin8(static_cast<KelInt16>(static_cast<KelUint16>(64 * n)));
            s = (KelInt64{sine} * 512 * (KelInt64{1} << 20)) / (KelInt64{n} * piQ20);
        }
        const KelInt64 v = (KelInt64{w} * s + 0x4000) >> 15;
        table[n] = static_cast<KelInt16>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
}

// Takes radians: angle 0 is the near-zero edge of the window and pi its peak of 1.
float KelAudioResamplerFloatBlackmanHarris4term(float c) {
    return 0.35875f - 0.48829f * std::cos(c) + 0.14128f * std::cos(2.0f * c) - 0.01168f * std::cos(3.0f * c);
}

float KelAudioResamplerFloatVonHann(float c) { return 0.5f - 0.5f * std::cos(c); }

// Fills the table in single precision and also prints it, sixteen entries to a row. table must
// hold kelAudioResamplerWindowSize entries.
void KelAudioResamplerFloatInitSincTable(KelInt16 *table) {
    for (KelInt n = 0; n < kelAudioResamplerWindowSize; ++n) {
        table[n] = FloatSincEntry(n, kelAudioResamplerWindowSize);
    }
    std::printf("windowSize: % 12d\n", kelAudioResamplerWindowSize);
    for (KelInt n = 0; n < kelAudioResamplerWindowSize; ++n) {
        std::printf("% 6d, ", table[n]);
        if (n % 16 == 15) {
            std::printf("\n");
        }
    }
}
