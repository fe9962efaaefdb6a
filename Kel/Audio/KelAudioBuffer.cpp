/*
 * Buffers 16-bit PCM between a producer and a consumer that run at uneven pace. AddFrame measures
 * energy and arrival delay, derives fill thresholds from the delay, and picks a correction from
 * the fill level: drop the frame, shorten it or stretch it. AddSamplesLocked then converts
 * channels and rate in scratch memory, applies the correction and hands the result to WriteRing.
 * GetSamples takes samples out at the other end and, after running dry, holds back until enough
 * has gathered. Both ends share the positions, totalBytes and the flags under one mutex, which the
 * helpers expect their caller to hold.
 */
#include "Kel/Audio/KelAudioBuffer.h"

#include <cstring>
#include <limits>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// Marks a window start or outlier average as unset. As a starting minimum it gives way to the
// first smaller sample.
constexpr KelInt64 kNone = std::numeric_limits<KelInt64>::max();
// Nanoseconds in a millisecond; times here are in nanoseconds.
constexpr KelTime kMs = 1000000;

struct Lock {
    KelMutex *m;
    explicit Lock(KelMutex *mutex) : m(mutex) { KelMutexLock(m); }
    ~Lock() { KelMutexUnlock(m); }
};

const char *NameOf(const KelAudioBuffer *b) { return KelStringGetCStr(&b->name); }
KelUint BytesPerSample(const KelAudioBuffer *b) { return b->bitsPerSample / 8; }
KelUint Capacity(const KelAudioBuffer *b) { return static_cast<KelUint>(KelDataBufferGetCapacity(&b->ring)); }
KelUint8 *Ring(KelAudioBuffer *b) { return KelDataBufferGetData(&b->ring); }

// Once the writer has wrapped, the data is the stretch from readPosition to endPosition plus the
// start of the ring: read 900, end 1000 and write 200 give 300 bytes. Equal positions mean empty,
// so WriteRing must not let the writer catch up with the reader.
KelUint UsedBytes(const KelAudioBuffer *b) {
    if (b->writePosition >= b->readPosition) {
        return b->writePosition - b->readPosition;
    }
    return (b->endPosition - b->readPosition) + b->writePosition;
}

// The 64-bit byte count keeps the multiplication from overflowing. At 96 bytes per ms, 960 bytes
// become 10000000 ns, which is 10 ms.
KelTime BytesToTime(const KelAudioBuffer *b, KelUint64 bytes) {
    return b->bytesPerMs == 0 ? 0 : static_cast<KelTime>(bytes * 1000000 / b->bytesPerMs);
}

// Starting values, used until CalculateDelays first sees a delay that differs from currentDelay.
void SetDefaultThresholds(KelAudioBuffer *b) {
    b->lowestBytes = 40 * b->bytesPerMs;
    b->lowBytes = 50 * b->bytesPerMs;
    b->highBytes = 80 * b->bytesPerMs;
    b->highestBytes = 90 * b->bytesPerMs;
    b->maxBytes = 100 * b->bytesPerMs;
}

// Pointer to sample i of the last k samples before the write position,
// following an early wrap back to the previous lap's tail.
KelInt16 *TailSample(KelAudioBuffer *b, KelUint k, KelUint i) {
    // With writePosition 100 and 80 samples to go back, 160 bytes are needed, so the sample lies
    // 60 bytes before endPosition. Measuring from endPosition instead of the capacity skips the
    // part of the ring the last lap left unused.
    const KelUint bytesBack = (k - i) * 2;
    KelUint8 *ring = Ring(b);
    if (bytesBack <= b->writePosition) {
        return reinterpret_cast<KelInt16 *>(ring + b->writePosition - bytesBack);
    }
    return reinterpret_cast<KelInt16 *>(ring + b->endPosition - (bytesBack - b->writePosition));
}

// Cross-fades the last k stored samples towards v in place, so the fill level does not change.
// Returns false, with the ring untouched, when fewer than k samples are stored.
KelBool BlendEndOfBuffer(KelAudioBuffer *b, const KelInt16 *v, KelUint k) {
    if (static_cast<KelUint64>(k) * BytesPerSample(b) > b->totalBytes) {
        return false;
    }
    const KelUint ch = b->numberOfChannels;
    const KelInt32 d = static_cast<KelInt32>(k / ch);
    if (d == 0) {
        return true;
    }
    for (KelUint i = 0; i < k; ++i) {
        KelInt16 *p = TailSample(b, k, i);
        // The weight grows once per sample frame, so the fade starts at the old sound and moves
        // towards the new. In mono with k 48, sample 12 becomes (36 * old + 12 * new) / 48.
        const KelInt32 w = static_cast<KelInt32>(i / ch);
        *p = static_cast<KelInt16>(((d - w) * *p + w * v[i]) / d);
    }
    return true;
}

// Writes n samples of the buffer's own format, cross-faded onto the tail or
// faded in from silence when blend is set. s is scratch the buffer owns.
KelBool WriteRing(KelAudioBuffer *b, KelInt16 *s, KelUint n, KelBool blend) {
    const KelUint ch = b->numberOfChannels;
    KelUint skip = 0;
    if (blend) {
        // A tenth of the block is used for the fade: 96 samples of 960.
        const KelUint m = n * 10 / 100;
        if (b->totalBytes != 0) {
            if (BlendEndOfBuffer(b, s, m)) {
                // These samples now live in the blended tail, so writing them again would repeat
                // them. A blended block of 960 therefore adds only 864 samples.
                skip = m;
            }
        } else {
            // Nothing is stored to fade from, so the first tenth ramps up from zero, which avoids
            // a click when sound starts.
            const KelInt32 f = static_cast<KelInt32>(m / ch);
            if (f != 0) {
                for (KelUint i = 0; i < m; ++i) {
                    s[i] = static_cast<KelInt16>(static_cast<KelInt32>(i / ch) * s[i] / f);
                }
            }
        }
    }
    const KelUint bytes = (n - skip) * BytesPerSample(b);
    const KelUint capacity = Capacity(b);
    KelUint at;
    if (b->writePosition < b->readPosition) {
        // The free gap must be larger than the block, not equal to it: a write that ended exactly
        // on readPosition would make a full ring look empty.
        if (b->readPosition - b->writePosition <= bytes) {
            return false;
        }
        at = b->writePosition;
    } else if (capacity - b->writePosition >= bytes) {
        at = b->writePosition;
    } else if (b->readPosition > bytes) {
        b->endPosition = b->writePosition;
        at = 0;
    } else {
        return false;
    }
    std::memcpy(Ring(b) + at, s + skip, bytes);
    b->writePosition = at + bytes;
    b->totalBytes += bytes;
    // totalBytes and the positions describe the same fill level, so code that moves one has to
    // move the other.
    KEL_ASSERT(b->totalBytes == UsedBytes(b));
    return true;
}

// Builds the threshold ladder on top of the delay, spaced by the jitter. A delay of 40 ms with
// jitter 20 ms gives lowest 40, low 50, high 110, highest 120 and max 160 ms. The debug record
// keeps the times, and the byte versions are what AddFrame compares with.
void Recompute(KelAudioBuffer *b, KelTime delay, KelTime jitter) {
    KelAudioBufferDebugInfo *d = &b->debug;
    KEL_LOG_INFO(kelAudioBufferLogCategory, "Readjust %s delay: old %lld ms new %lld ms jitter: %lld ms noise: %llddBFS sd: %ld",
                 NameOf(b), static_cast<long long>(b->currentDelay / kMs), static_cast<long long>(delay / kMs),
                 static_cast<long long>(jitter / kMs), static_cast<long long>(b->noiseFloor),
                 static_cast<long>(b->speechFrames));
    KEL_LOG_INFO(kelAudioBufferLogCategory, "Stats %s: buf: %llu ms over: %llu ms under: %llu ms total: %llu ms",
                 NameOf(b), static_cast<unsigned long long>(d->buf / kMs),
                 static_cast<unsigned long long>(d->over / kMs), static_cast<unsigned long long>(d->under / kMs),
                 static_cast<unsigned long long>(d->total / kMs));
    b->currentDelay = delay;
    const KelTime h = jitter / 2;
    d->lowest = delay;
    d->low = delay + h;
    d->high = d->low + 3 * jitter;
    d->highest = d->high + h;
    d->max = d->highest + 2 * jitter;
    // Multiplies before dividing so fractions of a millisecond count: 40 ms at 96 bytes per ms is
    // 3840 bytes.
    auto bytes = [b](KelTime t) { return static_cast<KelUint>(t * static_cast<KelInt64>(b->bytesPerMs) / kMs); };
    b->lowestBytes = bytes(d->lowest);
    b->lowBytes = bytes(d->low);
    b->highBytes = bytes(d->high);
    b->highestBytes = bytes(d->highest);
    b->maxBytes = bytes(d->max);
    KEL_LOG_INFO(kelAudioBufferLogCategory,
                 "New thresholds %s: buf: %llu ms lowest: %llu ms low: %llu ms high: %llu ms highest: %llu ms max: %llu ms",
                 NameOf(b), static_cast<unsigned long long>(d->buf / kMs),
                 static_cast<unsigned long long>(d->lowest / kMs), static_cast<unsigned long long>(d->low / kMs),
                 static_cast<unsigned long long>(d->high / kMs), static_cast<unsigned long long>(d->highest / kMs),
                 static_cast<unsigned long long>(d->max / kMs));
}

void CalculateDelays(KelAudioBuffer *b, KelTime now, KelTime elapsed) {
    // Zero means no frame has arrived since the reset, so there is no earlier one to compare with;
    // the tracker is only seeded.
    if (b->lastArrivalTime == 0) {
        KelAudioBufferMinMaxTrackerAddSample(&b->delayTracker, now, 0);
        return;
    }
    // Compares how far the stream's clock moved with how far the local clock moved. If the frame
    // is 20 ms further on but arrived 35 ms later, the deviation is 15 ms; early and late arrivals
    // count alike.
    KelTime deviation = (elapsed - b->lastElapsedTime) - (now - b->lastArrivalTime);
    deviation = deviation < 0 ? -deviation : deviation;
    // One long pause would otherwise hold the tracked maximum up for a whole window. The delay
    // below is still worked out from the earlier samples.
    if (deviation >= b->unusualDelay) {
        KEL_LOG_WARNING(kelAudioBufferLogCategory, "Unusual delay detected on input: %lld ms, ignoring",
                        static_cast<long long>(deviation / kMs));
    } else {
        KelAudioBufferMinMaxTrackerAddSample(&b->delayTracker, now, deviation);
    }
    const KelInt64 maximum = KelAudioBufferMinMaxTrackerGetMax(&b->delayTracker);
    const KelTime delay = maximum > b->maxDelay ? b->maxDelay : (maximum < b->minDelay ? b->minDelay : maximum);
    const KelInt64 average = b->delayTracker.average;
    // The jitter lies between minDelay and a quarter of maxDelay, so between 20 and 100 ms with
    // the values set by Reset.
    const KelTime jitter =
        average > b->maxDelay / 4 ? b->maxDelay / 4 : (average < b->minDelay ? b->minDelay : average);
    // currentDelay starts at 0 after a reset, so the first delay above zero replaces the default
    // thresholds.
    if (delay != b->currentDelay) {
        Recompute(b, delay, jitter);
    }
}

// n counts the samples of all channels, r is the input rate and c the input channel count. False
// means unusable parameters only: a block dropped for being late, too large, not resampled or for
// lack of room still returns true.
KelBool AddSamplesLocked(KelAudioBuffer *b, const KelInt16 *samples, KelUint n, KelUint r, KelUint c,
                         KelUint sampleNumber, KelInt skew, KelBool blend) {
    // Below 1000 samples per second perMsIn would be 0, and it is a divisor further down.
    if (static_cast<KelUint64>(r) * c < 1000 || r == 0 || c == 0 || b->bitsPerSample == 0 || n == 0) {
        KEL_LOG_WARNING(kelAudioBufferLogCategory,
                        "Samples per ms is %u, sampple rate is %u, channel # is %u, bits per sample is %u, sample # is %u",
                        static_cast<KelUint>(static_cast<KelUint64>(r) * c / 1000), r, c, b->bitsPerSample, n);
        return false;
    }
    const KelUint perMsIn = static_cast<KelUint>(static_cast<KelUint64>(r) * c / 1000);
    // The stored sound cannot be reordered, so a late block is dropped.
    if (sampleNumber < b->lastSampleNumber) {
        KEL_LOG_INFO(kelAudioBufferLogCategory, "Receiving out of order frame for %s sample number %u", NameOf(b),
                     sampleNumber);
    } else if (b->discharging) {
        // A discharging buffer shrinks by not storing the block; its length is added to the over
        // time. 480 samples at 48 per ms add 10 ms.
        b->debug.over += static_cast<KelTime>(static_cast<KelUint64>(n) * 1000000 / perMsIn);
        KEL_LOG_DEBUG(kelAudioBufferLogCategory, "Discharging %s: buf: %llu ms max: %llu ms total: %llu sd: %ld",
                      NameOf(b), static_cast<unsigned long long>(b->debug.buf / kMs),
                      static_cast<unsigned long long>(b->debug.max / kMs),
                      static_cast<unsigned long long>(b->debug.over / kMs), static_cast<long>(b->speechFrames));
    } else {
        if (skew != 0) {
            KEL_LOG_DEBUG(kelAudioBufferLogCategory, "Skew %d%% for %s buf: %lld ms high: %lld ms low: %lld ms sd: %ld",
                          skew, NameOf(b), static_cast<long long>(b->debug.buf / kMs),
                          static_cast<long long>(b->debug.highest / kMs),
                          static_cast<long long>(b->debug.lowest / kMs), static_cast<long>(b->speechFrames));
        }
        // The counter cannot have gone backwards here, so the unsigned difference does not wrap.
        // In mono, a move from 960 to 1920 with a block of 480 means 480 samples are missing, and
        // the join is blended to hide the jump.
        if (sampleNumber - b->lastSampleNumber > n) {
            KEL_LOG_DEBUG(kelAudioBufferLogCategory, "Missing %d ms for %s",
                          static_cast<int>((sampleNumber - b->lastSampleNumber - n) / perMsIn), NameOf(b));
            blend = true;
        }
        // Work on scratch the buffer owns: the fades never touch the caller's samples.
        const KelUint bps = BytesPerSample(b);
        const KelUint chOut = b->numberOfChannels;
        const KelUint frames = n / c;
        const KelUint64 converted = static_cast<KelUint64>(frames) * chOut * bps;
        // Both sizes are checked because the plain copy below takes n samples, including an
        // incomplete last frame that the converted size leaves out.
        if (converted >= KelDataBufferGetCapacity(&b->channelBuffer) ||
            static_cast<KelUint64>(n) * bps >= KelDataBufferGetCapacity(&b->channelBuffer)) {
            KEL_LOG_WARNING(kelAudioBufferLogCategory, "Frame of %u samples is too large for %s", n, NameOf(b));
            b->lastSampleNumber = sampleNumber;
            return true;
        }
        KelInt16 *s = reinterpret_cast<KelInt16 *>(KelDataBufferGetData(&b->channelBuffer));
        if (c != chOut) {
            // Output channels without a source stay silent thanks to this clearing.
            std::memset(s, 0, converted);
            for (KelUint f = 0; f < frames; ++f) {
                for (KelUint k = 0; k < chOut; ++k) {
                    // Channels present on both sides are copied by index and surplus input
                    // channels are dropped, so stereo to mono keeps the first channel and does not
                    // average. Mono input is repeated on the second output channel.
                    if (k < c) {
                        s[f * chOut + k] = samples[f * c + k];
                    } else if (k == 1 && c == 1) {
                        s[f * chOut + k] = samples[f * c];
                    }
                }
            }
            n = frames * chOut;
        } else {
            std::memcpy(s, samples, static_cast<KelSizeT>(n) * bps);
        }
        bool ok = true;
        if (r != b->sampleRate) {
            // Estimates the output before the resampler runs, with 64 frames to spare, so a result
            // that would not fit is refused up front. 441 frames from 44100 to 48000 Hz give 480 +
            // 64 = 544. The channels are already converted, hence chOut.
            const KelUint64 predicted = static_cast<KelUint64>(frames) * b->sampleRate / r + 64;
            KelUint bytes = 0;
            KelInt16 *out = reinterpret_cast<KelInt16 *>(KelDataBufferGetData(&b->resampleBuffer));
            if (predicted * chOut * bps >= KelDataBufferGetCapacity(&b->resampleBuffer) ||
                !KelAudioResamplerResample(&b->resampler, s, r, out, b->sampleRate, &bytes, frames, bps,
                                           static_cast<KelInt>(chOut))) {
                KEL_LOG_WARNING(kelAudioBufferLogCategory, "Unable to resample captured audio for %s", NameOf(b));
                ok = false;
            } else {
                s = out;
                // The rate change altered the length, so n is taken from the byte count the
                // resampler reported.
                n = bytes / bps;
            }
        }
        if (ok && n > 0) {
            if (skew < 0) {
                // Shortens the block by f frames. Skew -20 on 960 stereo samples gives 192
                // samples, so f is 96 and d is 192.
                const KelUint f = (static_cast<KelUint>(-skew) * n / 100) / chOut;
                const KelUint d = f * chOut;  // whole sample frames keep the channels in place
                if (f >= 1) {
                    // Fades the first d samples into the next d and then writes from s + d. The
                    // result still opens with the block's own first sound, so it joins what is
                    // already stored. AddFrame asks for at most 20 percent, which keeps 2 * d
                    // within the block.
                    for (KelUint i = 0; i < d; ++i) {
                        const KelInt32 w = static_cast<KelInt32>(i / chOut);
                        s[d + i] = static_cast<KelInt16>((w * s[d + i] + (static_cast<KelInt32>(f) - w) * s[i]) /
                                                         static_cast<KelInt32>(f));
                    }
                }
                WriteRing(b, s + d, n - d, blend);
            } else if (skew > 0) {
                // Stretches the block by g samples, rounded down to whole frames. The block is
                // stored first, because the blend works on the ring's tail: its last g samples
                // fade to the g before them, and then the last g are appended once more. The
                // blended tail thus leads into the repeated part as the original did. Skew 20 on
                // 960 samples stores 1152.
                const KelUint g = ((static_cast<KelUint>(skew) * n / 100) / chOut) * chOut;
                if (WriteRing(b, s, n, blend) && g > 0 && 2 * g <= n && BlendEndOfBuffer(b, s + n - 2 * g, g)) {
                    WriteRing(b, s + n - g, g, false);
                }
            } else {
                WriteRing(b, s, n, blend);
            }
        }
    }
    // Updated for dropped blocks too, so a counter that restarts recovers: after 9600, block 480
    // is dropped, but 960 is accepted.
    b->lastSampleNumber = sampleNumber;
    return true;
}

}  // namespace

KelAudioBufferDebugInfo *KelAudioBufferDebugInfoConstruct(KelAudioBufferDebugInfo *d, KelAllocator *allocator) {
    if (KelStringConstructDefault(&d->name, allocator) == nullptr) {
        return nullptr;
    }
    d->buf = d->lowest = d->low = d->high = d->highest = d->max = d->total = d->under = d->over = 0;
    return d;
}

void KelAudioBufferDebugInfoDestruct(KelAudioBufferDebugInfo *d) { KelStringDestruct(&d->name); }

// Expects raw memory in d; for a record that already holds a name, use the assign function.
KelAudioBufferDebugInfo *KelAudioBufferDebugInfoConstructCopy(KelAudioBufferDebugInfo *d,
                                                              const KelAudioBufferDebugInfo *o) {
    if (KelStringConstructCopy(&d->name, &o->name) == nullptr) {
        return nullptr;
    }
    d->buf = o->buf;
    d->lowest = o->lowest;
    d->low = o->low;
    d->high = o->high;
    d->highest = o->highest;
    d->max = o->max;
    d->total = o->total;
    d->under = o->under;
    d->over = o->over;
    return d;
}

KelAudioBufferDebugInfo *KelAudioBufferDebugInfoAssign(KelAudioBufferDebugInfo *d, const KelAudioBufferDebugInfo *o) {
    if (d == o) {
        return d;
    }
    // The name is assigned first because it is the one step that can fail; on failure the numbers
    // keep their old values.
    if (KelStringAssign(&d->name, &o->name) == nullptr) {
        return nullptr;
    }
    d->buf = o->buf;
    d->lowest = o->lowest;
    d->low = o->low;
    d->high = o->high;
    d->highest = o->highest;
    d->max = o->max;
    d->total = o->total;
    d->under = o->under;
    d->over = o->over;
    return d;
}

KelBool KelAudioBufferDebugInfoEqual(const KelAudioBufferDebugInfo *a, const KelAudioBufferDebugInfo *b) {
    return std::strcmp(KelStringGetCStr(&a->name), KelStringGetCStr(&b->name)) == 0 && a->buf == b->buf &&
           a->max == b->max && a->total == b->total && a->under == b->under && a->over == b->over;
}

// The extremes start at 0, so until the first window closes previousMin keeps the reported minimum
// from rising above 0.
KelAudioBufferMinMaxTracker *KelAudioBufferMinMaxTrackerConstruct(KelAudioBufferMinMaxTracker *t, KelTime window,
                                                                  KelAllocator *allocator) {
    t->allocator = allocator;
    t->windowLength = window;
    t->windowStart = kNone;
    t->currentMax = t->previousMax = t->currentMin = t->previousMin = 0;
    t->average = 0;
    t->outlierCount = 0;
    t->outlierAverage = kNone;
    return t;
}

KelBool KelAudioBufferMinMaxTrackerAddSample(KelAudioBufferMinMaxTracker *t, KelTime now, KelInt64 v) {
    if (t->windowStart == kNone) {
        t->currentMax = t->currentMin = v;
        t->windowStart = now;
    } else {
        // The average moves a sixteenth of the way to each sample and is updated before the
        // outlier test: from 0, a sample of 1600 gives average 100 and counts as an outlier
        // because it exceeds 300.
        t->average += (v - t->average) / 16;
        if (v > 3 * t->average) {
            t->outlierAverage = t->outlierAverage == kNone ? v : t->outlierAverage + (v - t->outlierAverage) / 16;
            t->outlierCount += 1;
            // The first three outliers are replaced by currentMax and so cannot raise it. From the
            // fourth on they look like a real change, and their own running average is let in.
            v = t->outlierCount <= 3 ? t->currentMax : t->outlierAverage;
        }
        t->currentMax = v > t->currentMax ? v : t->currentMax;
        t->currentMin = v < t->currentMin ? v : t->currentMin;
    }
    const KelTime e = now - t->windowStart;
    // The longer gap has to be tested first, since it also meets the second condition. With a 10 s
    // window, 12 s rotates the extremes, while 25 s only restarts the clock and keeps them.
    if (e > 2 * t->windowLength) {
        t->windowStart = now;
    } else if (e > t->windowLength) {
        t->previousMax = t->currentMax;
        t->previousMin = t->currentMin;
        // Neutral starting values: until new samples arrive, GetMin and GetMax fall back on the
        // previous window.
        t->currentMax = 0;
        t->currentMin = kNone;
        t->windowStart = now;
        t->outlierCount = 0;
        t->outlierAverage = kNone;
    }
    return true;
}

KelInt64 KelAudioBufferMinMaxTrackerGetMin(const KelAudioBufferMinMaxTracker *t) {
    return t->previousMin < t->currentMin ? t->previousMin : t->currentMin;
}

// Looking at two windows keeps a peak visible for a while after a rotation, so the delay does not
// collapse at each window change.
KelInt64 KelAudioBufferMinMaxTrackerGetMax(const KelAudioBufferMinMaxTracker *t) {
    return t->previousMax > t->currentMax ? t->previousMax : t->currentMax;
}

KelAudioBuffer *KelAudioBufferConstruct(KelAudioBuffer *b, KelUint sampleRate, KelUint bitsPerSample,
                                        KelUint numberOfChannels, KelAllocator *allocator) {
    std::memset(static_cast<void *>(b), 0, sizeof *b);
    // Samples are handled as KelInt16 throughout, so other widths are refused.
    if (bitsPerSample != 16 || numberOfChannels == 0 || numberOfChannels > 8) {
        return nullptr;
    }
    b->allocator = allocator;
    b->sampleRate = sampleRate;
    b->bitsPerSample = bitsPerSample;
    b->numberOfChannels = numberOfChannels;
    // Counts all channels and drops fractions: 44100 Hz stereo gives 88. A result of 0 makes
    // AddFrame and GetSamples refuse to work.
    b->samplesPerMs = sampleRate * numberOfChannels / 1000;
    b->bytesPerMs = b->samplesPerMs * (bitsPerSample / 8);
    if (KelMutexConstruct(&b->mutex) == nullptr) {
        return nullptr;
    }
    // built counts the members constructed so far: ok adds 1 while it holds, and the first failure
    // stops the later steps. The cleanup below uses it to undo exactly those, in reverse order.
    int built = 0;
    // The ring holds 2000 ms of sound and each scratch buffer 1000 ms.
    bool ok = KelDataBufferConstruct(&b->ring, static_cast<KelSizeT>(b->bytesPerMs) * 2000, allocator) != nullptr;
    built += ok;
    ok = ok && KelDataBufferConstruct(&b->channelBuffer, static_cast<KelSizeT>(b->bytesPerMs) * 1000, allocator);
    built += ok;
    ok = ok && KelDataBufferConstruct(&b->resampleBuffer, static_cast<KelSizeT>(b->bytesPerMs) * 1000, allocator);
    built += ok;
    ok = ok && KelStringConstructDefault(&b->name, allocator);
    built += ok;
    ok = ok && KelAudioResamplerConstruct(&b->resampler, allocator);
    built += ok;
    ok = ok && KelAudioBufferDebugInfoConstruct(&b->debug, allocator);
    built += ok;
    if (!ok) {
        if (built >= 5) {
            KelAudioResamplerDestruct(&b->resampler);
        }
        if (built >= 4) {
            KelStringDestruct(&b->name);
        }
        if (built >= 3) {
            KelDataBufferDestruct(&b->resampleBuffer);
        }
        if (built >= 2) {
            KelDataBufferDestruct(&b->channelBuffer);
        }
        if (built >= 1) {
            KelDataBufferDestruct(&b->ring);
        }
        KelMutexDestruct(&b->mutex);
        return nullptr;
    }
    KelAudioBufferMinMaxTrackerConstruct(&b->energyTracker, 10000000000LL, allocator);
    KelAudioBufferMinMaxTrackerConstruct(&b->delayTracker, 60000000000LL, allocator);
    // Has to come last: Reset locks the mutex and reads the ring's capacity.
    KelAudioBufferReset(b);
    return b;
}

void KelAudioBufferDestruct(KelAudioBuffer *b) {
    KelAudioBufferDebugInfoDestruct(&b->debug);
    KelAudioResamplerDestruct(&b->resampler);
    KelStringDestruct(&b->name);
    KelDataBufferDestruct(&b->resampleBuffer);
    KelDataBufferDestruct(&b->channelBuffer);
    KelDataBufferDestruct(&b->ring);
    KelMutexDestruct(&b->mutex);
}

// Empties the ring and returns to the default settings, including allowSkew and the delay limits,
// and clears userData, so callers must set their own values again. The trackers keep what they
// have learned.
KelBool KelAudioBufferReset(KelAudioBuffer *b) {
    Lock lock(&b->mutex);
    b->totalBytes = 0;
    b->readPosition = b->writePosition = 0;
    b->endPosition = Capacity(b);
    SetDefaultThresholds(b);
    b->allowSkew = true;
    b->discharging = false;
    b->empty = true;
    b->lastSampleNumber = 0;
    b->lastElapsedTime = b->lastArrivalTime = b->lastReadTime = 0;
    b->currentDelay = 0;
    b->minDelay = 20 * kMs;
    b->maxDelay = 400 * kMs;
    b->unusualDelay = 1000 * kMs;
    b->noiseFloor = 0;
    b->speechMargin = 5;
    b->speechFrames = 0;
    b->samplesRead = 0;
    b->userData = nullptr;
    return true;
}

KelBool KelAudioBufferSetName(KelAudioBuffer *b, const KelString *name) {
    Lock lock(&b->mutex);
    return KelStringAssign(&b->name, name) != nullptr && KelStringAssign(&b->debug.name, name) != nullptr;
}

// The string stays owned by the buffer, and a later SetName changes what the pointer shows.
const KelString *KelAudioBufferGetName(const KelAudioBuffer *b) { return &b->name; }

KelBool KelAudioBufferSetThresholds(KelAudioBuffer *b, KelTime minDelay, KelTime maxDelay) {
    Lock lock(&b->mutex);
    // The limits take effect when the next frame's delay is worked out, not at once.
    b->minDelay = minDelay;
    b->maxDelay = maxDelay;
    return true;
}

KelUint KelAudioBufferGetCurrentSize(KelAudioBuffer *b) {
    Lock lock(&b->mutex);
    return b->totalBytes;
}

KelUint KelAudioBufferGetCurrentSizeInMilliseconds(KelAudioBuffer *b) {
    Lock lock(&b->mutex);
    return b->bytesPerMs == 0 ? 0 : b->totalBytes / b->bytesPerMs;
}

KelUint KelAudioBufferGetTargetSizeInMilliseconds(KelAudioBuffer *b) {
    Lock lock(&b->mutex);
    if (b->bytesPerMs == 0) {
        KEL_LOG_WARNING(kelAudioBufferLogCategory, "Bytes per ms is 0");
        return 0;
    }
    // The middle of the comfortable range: the default thresholds of 50 and 80 ms give 65.
    return (b->lowBytes + (b->highBytes - b->lowBytes) / 2) / b->bytesPerMs;
}

// Affects both ends: without skew AddFrame neither drops nor resizes frames, and GetSamples waits
// only for the amount requested instead of 70 ms.
void KelAudioBufferAllowSkew(KelAudioBuffer *b, KelBool allow) {
    Lock lock(&b->mutex);
    b->allowSkew = allow;
}

KelBool KelAudioBufferAddFrame(KelAudioBuffer *b, const KelAudioFrame *frame) {
    if (!KelAudioFrameIsPcm(frame)) {
        KEL_LOG_WARNING(kelAudioBufferLogCategory, "Only PCM frames can be buffered");
        return false;
    }
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
    const KelUint rate = KelPcmFrameGetSampleFrequency(pcm);
    const KelTime elapsed = KelAudioFrameGetElapsedTime(frame);
    // Turns stream time into a position in samples: 20 ms at 48000 Hz is 960. The cast keeps the
    // low bits, so the position wraps on long streams.
    const KelUint sampleNumber = static_cast<KelUint>(elapsed * static_cast<KelInt64>(rate) / 1000000000);
    Lock lock(&b->mutex);
    if (b->bytesPerMs == 0) {
        KEL_LOG_WARNING(kelAudioBufferLogCategory, "Bytes per ms is 0");
        return false;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    const KelUint n = KelPcmFrameGetNumberOfSamples(pcm);
    const KelUint ch = KelPcmFrameGetNumberOfChannels(pcm);
    const KelInt16 *samples = KelPcmFrameGetSamples(pcm);
    if (n == 0 || ch == 0 || samples == nullptr || n < ch) {
        return AddSamplesLocked(b, samples, n, rate, ch, sampleNumber, 0, false);
    }
    const KelInt energy = KelVolumeAdjustGetVolume(samples, n, ch, true);
    KelAudioBufferMinMaxTrackerAddSample(&b->energyTracker, now, energy);
    // The quietest energy of the recent windows serves as the noise floor. speechFrames counts
    // frames in a row above it by more than the margin, and one quieter frame sets it back to 0.
    b->noiseFloor = KelAudioBufferMinMaxTrackerGetMin(&b->energyTracker);
    b->speechFrames = energy > b->noiseFloor + b->speechMargin ? b->speechFrames + 1 : 0;
    // Must run before the two assignments below, which overwrite the previous frame's times it
    // compares with.
    CalculateDelays(b, now, elapsed);
    b->lastArrivalTime = now;
    b->lastElapsedTime = elapsed;
    b->debug.buf = BytesToTime(b, b->totalBytes);
    // The fill level before this frame decides what happens to it.
    const KelUint T = b->totalBytes;
    KelInt skew = 0;
    KelBool blend = false;
    if (!b->allowSkew) {
        b->discharging = false;
    } else {
        const KelBool was = b->discharging;
        b->discharging = false;
        if (b->speechFrames != 0) {
            // Speech is not resized, and frames are dropped only after more than 250 speech frames
            // in a row with the buffer at its maximum.
            if (b->speechFrames > 250 && T >= b->maxBytes) {
                b->discharging = true;
                blend = T == 0;
            } else {
                // After a discharge the stored sound and this frame are not adjacent, so the join
                // is faded; an empty ring gets a fade-in.
                blend = was || T == 0;
            }
        } else if (T >= b->maxBytes) {
            b->discharging = true;
            blend = T == 0;
        } else {
            // In silence the frame can be cut unnoticed. With the default thresholds, 85 ms lies
            // between high and highest and gives -10.
            if (T >= b->highestBytes) {
                skew = -20;
            } else if (T >= b->highBytes) {
                skew = -10;
            } else if (T <= b->lowestBytes) {
                skew = 10;
            } else if (T > b->lowBytes) {
                skew = 0;
            } else {
                skew = 20;
            }
            blend = was || T == 0;
        }
    }
    return AddSamplesLocked(b, samples, n, rate, ch, sampleNumber, skew, blend);
}

// Stores samples without measuring energy or delay. The discharging state left by the last
// AddFrame still applies, so the block may be dropped.
KelBool KelAudioBufferAddSamples(KelAudioBuffer *b, const KelInt16 *samples, KelUint numberOfSamples,
                                 KelUint sampleRate, KelUint numberOfChannels, KelUint sampleNumber, KelInt skew,
                                 KelBool blend) {
    Lock lock(&b->mutex);
    return AddSamplesLocked(b, samples, numberOfSamples, sampleRate, numberOfChannels, sampleNumber, skew, blend);
}

// n counts the samples of all channels. While the buffer is charging it returns false and leaves
// dst unwritten.
KelBool KelAudioBufferGetSamples(KelAudioBuffer *b, KelInt16 *dst, KelUint n) {
    Lock lock(&b->mutex);
    if (b->sampleRate == 0 || b->numberOfChannels == 0 || b->bytesPerMs == 0 || b->samplesPerMs == 0 || n == 0) {
        KEL_LOG_WARNING(kelAudioBufferLogCategory,
                        "Sample rate is %u, channel # is %u, bytes per ms is %u, samples per ms is %u, # of samples is %u",
                        b->sampleRate, b->numberOfChannels, b->bytesPerMs, b->samplesPerMs, n);
        return false;
    }
    b->lastReadTime = KelTimeGetCurrentMonotonicTime();
    const KelUint T = b->totalBytes;
    const KelUint bps = BytesPerSample(b);
    bool charging;
    if (b->allowSkew) {
        // After running dry, reads are refused until 70 ms have gathered. Clearing empty then lets
        // them go on below 70 ms until the ring is drained, so playback does not stutter around
        // the limit.
        charging = T < 70 * b->bytesPerMs && b->empty;
        if (T >= 70 * b->bytesPerMs) {
            b->empty = false;
        }
    } else {
        charging = static_cast<KelUint64>(T) < static_cast<KelUint64>(n) * bps;
    }
    if (charging) {
        b->debug.under += static_cast<KelTime>(static_cast<KelUint64>(n) * 1000000 / b->samplesPerMs);
        KEL_LOG_DEBUG(kelAudioBufferLogCategory, "Charging %s: buf: %llu ms max: %llu ms total: %llu sd: %ld",
                      NameOf(b), static_cast<unsigned long long>(b->debug.buf / kMs),
                      static_cast<unsigned long long>(b->debug.max / kMs),
                      static_cast<unsigned long long>(b->debug.under / kMs), static_cast<long>(b->speechFrames));
        return false;
    }
    // Clearing first means that a short read ends in silence instead of old memory.
    std::memset(dst, 0, static_cast<KelSizeT>(n) * bps);
    KelUint want = n * bps;
    if (T < want) {
        if (T == 0) {
            KEL_LOG_INFO(kelAudioBufferLogCategory, "Reading %s: not enough samples in the buffer", NameOf(b));
            return false;
        }
        want = T;
    }
    b->totalBytes -= want;
    auto *out = reinterpret_cast<KelUint8 *>(dst);
    const KelUint before = b->endPosition - b->readPosition;
    // The read reaches the end of the previous lap. With read 900, end 1000 and 300 bytes wanted,
    // 100 come from the tail and 200 from the start. An exact fit also goes this way, so
    // readPosition does not stay at endPosition.
    if (b->readPosition > b->writePosition && before <= want) {
        std::memcpy(out, Ring(b) + b->readPosition, before);
        b->readPosition = 0;
        // The mark left by an early wrap has been used up; the new lap may fill the ring to its
        // capacity.
        b->endPosition = Capacity(b);
        std::memcpy(out + before, Ring(b), want - before);
        b->readPosition = want - before;
    } else {
        std::memcpy(out, Ring(b) + b->readPosition, want);
        b->readPosition += want;
    }
    KEL_ASSERT(b->totalBytes == UsedBytes(b));
    if (b->totalBytes == 0) {
        b->empty = true;
    }
    // Counts the samples requested, including those filled with silence.
    b->samplesRead += n;
    b->debug.total = static_cast<KelTime>(static_cast<KelUint64>(b->samplesRead) * 1000000 / b->samplesPerMs);
    b->debug.buf = BytesToTime(b, b->totalBytes);
    return true;
}

// Points at the live record, which changes as frames come and go; CopyDebugInfo takes a consistent
// copy under the lock.
const KelAudioBufferDebugInfo *KelAudioBufferGetDebugInfo(KelAudioBuffer *b) { return &b->debug; }

KelBool KelAudioBufferCopyDebugInfo(KelAudioBuffer *b, KelAudioBufferDebugInfo *out) {
    Lock lock(&b->mutex);
    return KelAudioBufferDebugInfoAssign(out, &b->debug) != nullptr;
}

// The buffer only keeps the pointer and does not free it, so the caller remains its owner.
void KelAudioBufferSetUserData(KelAudioBuffer *b, void *userData) {
    Lock lock(&b->mutex);
    b->userData = userData;
}

void *KelAudioBufferGetUserData(KelAudioBuffer *b) {
    Lock lock(&b->mutex);
    return b->userData;
}
