/*
 * Estimates how late and how strongly the loudspeaker signal returns in the microphone, and
 * derives a gain floor and an echo flag for each block of a frame. Each update aligns the
 * microphone with the renderer's history, searches the delay by correlation, adjusts the coupling
 * factor and the energy floor, and then classes the blocks. The results persist in the capturer
 * object and shape the next frame. Its mutex guards them, while the renderer's mutex is held
 * alongside because its counters and bursts are changed too. Construct must come first; the first
 * update may only start the reference side.
 */
#include "Kel/Audio/KelAppCapturerAudioInfo.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Os/KelLog.h"

namespace {

using Wide = __int128;

// Raw 64-bit sums over one window, x for the reference and y for the microphone. They stay
// integers so that FromSums can form the variances without rounding.
struct Sums {
    KelInt64 n, x, y, xx, yy, xy;
};

// Works on n squared times the covariance and variances, which avoids dividing for the means. For
// x = {1,2,3} and y = {2,4,6} it gets 12, 6 and 24: correlation 12 / sqrt(6 * 24) = 1, variance
// ratio 4 and power ratio 56 / 14 = 4. An empty window gives zeros.
KelAudioXCorrResult FromSums(const Sums &s) {
    KelAudioXCorrResult r{0.0f, 0.0f, 0.0f};
    if (s.n <= 0) {
        return r;
    }
    // n^2 times the covariance and the variances, exact.
    const Wide cov = Wide(s.n) * s.xy - Wide(s.x) * s.y;
    const Wide vx = Wide(s.n) * s.xx - Wide(s.x) * s.x;
    const Wide vy = Wide(s.n) * s.yy - Wide(s.y) * s.y;
    // A constant signal has no variance. Its correlation and variance ratio stay 0 instead of
    // dividing by zero.
    if (vx > 0 && vy > 0) {
        // The sign is dropped, so an echo that returns with inverted polarity scores as high as
        // one that does not.
        const double c = static_cast<double>(cov < 0 ? -cov : cov);
        r.correlation = static_cast<float>(c / (std::sqrt(static_cast<double>(vx)) * std::sqrt(static_cast<double>(vy))));
        r.varianceRatio = static_cast<float>(static_cast<double>(vy) / static_cast<double>(vx));
    }
    if (s.xx > 0) {
        r.powerRatio = static_cast<float>(static_cast<double>(s.yy) / static_cast<double>(s.xx));
    }
    return r;
}

template <typename T>
Sums SumsOf(const T *x, const T *y, KelInt n) {
    Sums s{n, 0, 0, 0, 0, 0};
    for (KelInt i = 0; i < n; ++i) {
        // The values are widened before multiplying, because a product of two 32-bit samples can
        // overflow 32 bits.
        const KelInt64 a = x[i], b = y[i];
        s.x += a;
        s.y += b;
        s.xx += a * a;
        s.yy += b * b;
        s.xy += a * b;
    }
    return s;
}

void LogInvalid(char which, const KelAudioXCorrResult &r) {
    // The bound lies above 1 because rounding can push a perfect match slightly over it. The
    // result is logged but never corrected.
    if (r.correlation < 0.0f || r.correlation > 1.5f) {
        KEL_LOG_DEBUG(kelAudioAecLogCategory, "Invalid xcorr result %c:%5.3f,%5.3f,%5.3f,%5.3f\n", which,
                      static_cast<double>(r.correlation), static_cast<double>(r.varianceRatio),
                      static_cast<double>(r.powerRatio), 0.0);
    }
}

// Keeps the newer half of each history and clears the space behind it. histIdx drops by the same
// amount, so looking back a given number of blocks still finds the same entry within the kept
// half.
void MoveHistoryDown(KelAppCapturerAudioInfo *m) {
    constexpr KelInt half = kelSpkHistFrameNum / 2;
    auto move = [](auto *h) {
        std::memmove(h, h + half, sizeof(*h) * half);
        std::memset(h + half, 0, sizeof(*h) * half);
    };
    move(m->speech);
    move(m->silenceRun);
    move(m->speechRun);
    move(m->energy);
    m->histIdx -= half;
}

// Early look-backs that would pass the start land on entry 0.
KelInt HistIndex(const KelAppCapturerAudioInfo *m, KelInt back) { return std::max(0, m->histIdx - back); }

// Recomputes the top two bins over [lo, hi]: the first bin with the largest
// count wins; a later bin needs a strictly larger count.
void FindTopTwo(KelAudioDelayHistogram *h, KelInt lo, KelInt hi) {
    h->top = lo;
    h->topCount = h->counts[lo];
    h->second = lo;
    // With -1 the first bin after lo becomes the runner-up even when its count is 0.
    h->secondCount = -1;
    for (KelInt i = lo + 1; i <= hi; ++i) {
        if (h->counts[i] > h->topCount) {
            h->second = h->top;
            h->secondCount = h->topCount;
            h->top = i;
            h->topCount = h->counts[i];
        } else if (h->counts[i] > h->secondCount) {
            h->second = i;
            h->secondCount = h->counts[i];
        }
    }
}

// Counts the last 40 values in bins and tracks the most frequent one. The value must lie in
// lo..hi, which callers check, because it indexes counts directly.
void HistogramEnter(KelAudioDelayHistogram *h, KelInt value, KelInt lo, KelInt hi) {
    // Once 40 values are in, ringPos points at the oldest, which must leave its bin before the
    // slot is overwritten.
    if (h->entered >= 40) {
        const KelInt old = h->ring[h->ringPos];
        h->counts[old] = std::max(0, h->counts[old] - 1);
    }
    ++h->counts[value];
    h->ring[h->ringPos] = value;
    h->ringPos = (h->ringPos + 1) % 40;
    ++h->entered;
    // When the leading bin is hit again no other bin can overtake it, so the full search below is
    // left out.
    if (value == h->top) {
        h->topCount = h->counts[value];
        if (h->second >= lo && h->second <= hi && h->second != h->top) {
            h->secondCount = h->counts[h->second];
        }
    }
    if (value != h->top || h->entered <= 1) {
        FindTopTwo(h, lo, hi);
    }
    // The weight tells how well this value agrees with the majority: a bin holding 2 against a
    // leader holding 8 gives 0.25, and the leader itself gives 1.
    h->weighting = h->topCount > 0 ? static_cast<float>(h->counts[value]) / static_cast<float>(h->topCount) : 1.0f;
    h->weighting = std::clamp(h->weighting, 0.0f, 1.0f);
}

void HistogramReset(KelAudioDelayHistogram *h, KelInt lo) {
    std::memset(h, 0, sizeof(*h));
    h->top = lo;
    h->second = lo;
    h->weighting = 1.0f;
}

// Median of the last (up to 11) entered delays.
KelInt MedianOfLast(const KelAudioDelayHistogram *h, KelInt count) {
    KelInt v[11];
    for (KelInt i = 0; i < count; ++i) {
        // ringPos - 1 is the newest entry. Adding 40 keeps the index from going negative: with
        // ringPos 0 the newest is slot 39.
        v[i] = h->ring[(h->ringPos - 1 - i + 40) % 40];
    }
    std::sort(v, v + count);
    return v[count / 2];
}

// couplingUpdates selects the stage: the first measurement is taken whole and the next four are
// blended in. At 5 a strong measurement replaces the factor, and at 6 to 8 it is blended; weak
// ones then only advance the counter, up to 9. From 9 on, strong measurements move the factor
// slowly. With weight 1, a blend of 2 and 6 gives 4.
void UpdateCoupling(KelAppCapturerAudioInfo *m, float p, bool strong) {
    const float w = m->lagHistogram.weighting;
    KelInt &n = m->couplingUpdates;
    float &cf = m->couplingFactor;
    if (n == 0) {
        cf = p;
        ++n;
    } else if (n <= 4) {
        cf = (1.0f - 0.5f * w) * cf + 0.5f * w * p;
        ++n;
    } else if (!strong) {
        if (n <= 8) {
            ++n;
        }
    } else if (n == 5) {
        cf = p;
        ++n;
    } else if (n <= 8) {
        cf = (1.0f - 0.5f * w) * cf + 0.5f * w * p;
        ++n;
    } else {
        // A measurement above 10 that is also at least five times cf + 1 counts as an outlier and
        // lifts the factor by just 5%: cf = 1 and p = 12 give 1.05. Others pull it down faster
        // than up: from 4 with weight 1, p = 2 gives 3 but p = 6 gives 4.2.
        if (p <= 10.0f || p / (cf + 1.0f) < 5.0f) {
            const float u = cf <= p ? 0.1f * w : 0.5f * w;
            cf = (1.0f - u) * cf + u * p;
        } else {
            cf *= 1.05f;
        }
        ++n;
    }
    cf = std::max(cf, 0.0f);
}

// Values shared by the search helpers for one frame: blocks per frame, samples per block and the
// decimation factor. It holds plain pointers and is used only while both mutexes are held.
struct FrameContext {
    KelAppCapturerAudioInfo *m;
    KelAppRendererAudioInfo *spk;
    KelInt K;
    KelInt L;
    KelInt d;
};

// Buffer position in the reference's 2 kHz history of the microphone's
// decimated sample with global index j, moved by `offset` (negative: earlier).
KelInt64 RefDsPos(const FrameContext &c, KelInt64 micIndex, KelInt64 offset) {
    // dsPos counts samples in the buffer and dsTotal those ever appended, so their difference
    // turns a global index into a position. With 400, 1000, microphone index 900, offsetDs 50 and
    // offset -20 the result is 330. It can fall outside the buffer, so callers must check or trim
    // it.
    return c.spk->track.dsPos - c.spk->track.dsTotal + micIndex + c.m->offsetDs + offset;
}

KelInt64 RefFullPos(const FrameContext &c, KelInt64 micIndex, KelInt64 offset) {
    return c.spk->track.fullPos - c.spk->track.fullTotal + micIndex + c.m->offsetFull + offset;
}

// Coarse search: best correlation of the latest coarseSize microphone
// difference samples against the reference over offsets coarseMin..coarseMax.
void CoarseSearch(const FrameContext &c, float *bestProb, KelInt *bestDelay) {
    KelAppCapturerAudioInfo *m = c.m;
    const KelAudioEchoTrack &mt = m->track;
    const KelAudioEchoTrack &rt = c.spk->track;
    const KelInt n = m->coarseSize;
    *bestProb = 0.0f;
    *bestDelay = 0;
    // Start of the microphone window on the reference's clock, counted from the reference's newest
    // sample. Equal totals, no offset and n = 400 give -400.
    const KelInt64 a = mt.dsTotal + m->offsetDs - n - rt.dsTotal;
    // The inner limits stop the window from starting before the buffer, the outer ones from
    // running past its newest sample. With a = -400, n = 400 and dsPos = 1000, a range of
    // -400..-20 is kept whole.
    const KelInt64 start = std::min<KelInt64>(-a - n, std::max<KelInt64>(m->coarseMin, -rt.dsPos - a));
    const KelInt64 stop = std::min<KelInt64>(-a - n, std::max<KelInt64>(m->coarseMax, -rt.dsPos - a));
    // With too little reference history the best correlation stays 0, which the caller treats as
    // no echo found.
    if (start == stop || start < m->coarseMin || stop > m->coarseMax || start > stop) {
        KEL_LOG_DEBUG(kelAudioAecLogCategory, "Invalid xcorr coarse search range.%d,%d,%d,%d,%d\n",
                      static_cast<int>(mt.dsTotal), static_cast<int>(rt.dsTotal), static_cast<int>(m->offsetDs),
                      rt.dsPos, n);
        return;
    }
    const KelInt32 *y = mt.dsDiff + mt.dsPos - n;
    Sums base = SumsOf(y, y, n);  // y sums; x sums are rebuilt below
    Sums s{n, 0, base.y, 0, base.yy, 0};
    const KelInt32 *x0 = rt.dsDiff + rt.dsPos + a + start;
    for (KelInt i = 0; i < n; ++i) {
        s.x += x0[i];
        s.xx += KelInt64{x0[i]} * x0[i];
    }
    for (KelInt64 o = start; o <= stop; ++o) {
        const KelInt32 *x = rt.dsDiff + rt.dsPos + a + o;
        // x[-1] is the first sample of the previous window, so it may be read only from the second
        // offset on.
        if (o > start) {
            // Running sums: the entering sample in, the leaving one out.
            const KelInt64 in = x[n - 1], out = x[-1];
            s.x += in - out;
            s.xx += in * in - out * out;
        }
        // The cross sum has no running form, since every pair changes with the offset. It is the
        // one full pass left per step.
        s.xy = KelAppCapturerAudioInfoDot_SSE2_(x, y, n);
        const KelAudioXCorrResult r = FromSums(s);
        LogInvalid('A', r);
        // Offsets rise from the most negative and only a strictly better score replaces the best,
        // so a tie keeps the longer delay. The delay is the offset with its sign turned.
        if (r.correlation > *bestProb) {
            *bestProb = r.correlation;
            *bestDelay = static_cast<KelInt>(-o);
        }
    }
}

// Fine search of the latest fineSize samples around the delay m (2 kHz samples).
void FineSearch(const FrameContext &c, KelInt delay, float *bestProb, KelInt *bestDelay) {
    KelAppCapturerAudioInfo *m = c.m;
    const KelAudioEchoTrack &mt = m->track;
    const KelAudioEchoTrack &rt = c.spk->track;
    const KelInt n = m->fineSize;
    *bestProb = 0.0f;
    *bestDelay = delay;
    const KelInt64 micStart = mt.dsTotal - n;
    // Offsets keep the reference window inside [0, dsPos].
    KelInt64 lo = -delay - m->fineRange, hi = -delay + m->fineRange;
    // Buffer position of the reference window for delay 0; the limits below are relative to it.
    const KelInt64 p0 = RefDsPos(c, micStart, 0);
    lo = std::max(lo, -p0);
    hi = std::min(hi, rt.dsPos - n - p0);
    if (lo > hi) {
        KEL_LOG_DEBUG(kelAudioAecLogCategory, "Invalid xcorr fine search range.%d,%d,%d,%d,%d\n",
                      static_cast<int>(lo), static_cast<int>(hi), delay, rt.dsPos, n);
        // No window fits, so the given delay stands with correlation 0 and the frame's blocks
        // count as weak.
        return;
    }
    const KelInt32 *y = mt.dsDiff + mt.dsPos - n;
    for (KelInt64 o = lo; o <= hi; ++o) {
        const KelAudioXCorrResult r = KelAppCapturerAudioInfoXCorrProb_(rt.dsDiff + p0 + o, y, n);
        if (r.correlation > *bestProb) {
            *bestProb = r.correlation;
            *bestDelay = static_cast<KelInt>(-o);
        }
    }
}

// Correlation over the latest 200 ms at full rate, the reference moved by
// the coarse delay.
float FullRateCheck(const FrameContext &c, KelInt delay) {
    KelAppCapturerAudioInfo *m = c.m;
    const KelAudioEchoTrack &mt = m->track;
    const KelAudioEchoTrack &rt = c.spk->track;
    // The window shrinks to what the track really holds, early after a reset for instance.
    KelInt n = static_cast<KelInt>(std::min<KelInt64>({m->fullCorrLength, mt.fullPos, mt.fullTotal}));
    const KelInt64 micStart = mt.fullTotal - n;
    // The delay is in decimated samples, so the factor converts it: a delay of 100 with factor 8
    // moves the window 800 samples back.
    KelInt64 p = RefFullPos(c, micStart, -static_cast<KelInt64>(delay) * c.d);
    // A window partly outside the buffer is shifted to the nearest position that fits. The test
    // below then fails only for a reference shorter than n or a window of one sample or none.
    p = std::clamp<KelInt64>(p, 0, std::max<KelInt64>(0, rt.fullPos - n));
    if (n <= 1 || p + n > rt.fullPos) {
        return 0.0f;
    }
    return KelAppCapturerAudioInfoXCorrProb2_(rt.fullDiff + p, mt.fullDiff + mt.fullPos - n, n).correlation;
}

}  // namespace

KelInt64 KelAppCapturerAudioInfoDot_C_(const KelInt32 *x, const KelInt32 *y, KelInt n) {
    KelInt64 sum = 0;
    for (KelInt i = 0; i < n; ++i) {
        sum += KelInt64{x[i]} * y[i];
    }
    return sum;
}

// SSE2 has no signed 32-bit multiply with a 64-bit result, so the products are formed in doubles.
// The sum equals the C version's as long as the lane sums stay within the 53 bits a double holds
// exactly. Ten samples take two vector rounds and two scalar steps.
KelInt64 KelAppCapturerAudioInfoDot_SSE2_(const KelInt32 *x, const KelInt32 *y, KelInt n) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd();
    KelInt i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
        const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + i));
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_cvtepi32_pd(vx), _mm_cvtepi32_pd(vy)));
        // The conversion reads only the low two integers, so the upper pair is first moved down.
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(vx, vx)),
                                       _mm_cvtepi32_pd(_mm_unpackhi_epi64(vy, vy))));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_add_pd(a0, a1));
    KelInt64 sum = static_cast<KelInt64>(lanes[0]) + static_cast<KelInt64>(lanes[1]);
    for (; i < n; ++i) {
        sum += KelInt64{x[i]} * y[i];
    }
    return sum;
}

KelAudioXCorrResult KelAppCapturerAudioInfoXCorrProb2_(const KelInt16 *x, const KelInt16 *y, KelInt n) {
    const KelAudioXCorrResult r = FromSums(SumsOf(x, y, n));
    LogInvalid('B', r);
    return r;
}

KelAudioXCorrResult KelAppCapturerAudioInfoXCorrProb_(const KelInt32 *x, const KelInt32 *y, KelInt n) {
    const KelAudioXCorrResult r = FromSums(SumsOf(x, y, n));
    LogInvalid('A', r);
    return r;
}

KelAppCapturerAudioInfo *KelAppCapturerAudioInfoConstruct(KelAppCapturerAudioInfo *info, KelUint sampleRate,
                                                          KelInt blockLength, KelAllocator *allocator) {
    // A positive block length is also what the block energies rely on, since they divide by it.
    if (info == nullptr || allocator == nullptr || blockLength <= 0 || blockLength > kelAudioInfoMaxBlock) {
        return nullptr;
    }
    std::memset(static_cast<void *>(info), 0, sizeof(*info));
    info->allocator = allocator;
    info->sampleRate = sampleRate;
    info->blockLength = blockLength;
    if (!KelAppAudioInfoStorageConstruct_(&info->mutex, &info->buf, &info->track, sampleRate, allocator)) {
        return nullptr;
    }
    // Reset takes the mutex and clears the scratch buffer and track, so the storage must exist by
    // now.
    KelAppCapturerAudioInfoReset(info);
    return info;
}

void KelAppCapturerAudioInfoDestruct(KelAppCapturerAudioInfo *info) {
    if (info == nullptr) {
        return;
    }
    KelAppAudioInfoStorageDestruct_(&info->mutex, &info->buf, &info->track, info->allocator);
}

// Clears the learned state but keeps the storage, sample rate and block length, so it can run
// again at any time between construction and destruction.
void KelAppCapturerAudioInfoReset(KelAppCapturerAudioInfo *m) {
    KelMutexLocker lock(&m->mutex);
    std::memset(m->speech, 0, sizeof(m->speech));
    std::memset(m->silenceRun, 0, sizeof(m->silenceRun));
    std::memset(m->speechRun, 0, sizeof(m->speechRun));
    std::memset(m->energy, 0, sizeof(m->energy));
    m->histIdx = kelSpkHistStart;
    m->micFrameIdx = 0;
    m->blocksRecorded = 0;
    // Each histogram starts at the lowest value it accepts: lag 1 in blocks, delay 10 in
    // milliseconds.
    HistogramReset(&m->lagHistogram, 1);
    HistogramReset(&m->delayHistogram, 10);
    m->burstA = KelAudioMicBurst{};
    m->burstB = KelAudioMicBurst{};
    m->medianDelayMs = 10;
    m->prevRatio = 1.0f;
    m->riseRatio = 1.0f;
    m->couplingUpdates = 0;
    m->couplingFactor = 0.1f;
    m->nearEndScore = 1.0f;
    m->lastBlockGain = 1.0f;
    m->lastFrameGains = 0;
    // The floor starts high on purpose: real blocks pull it down quickly, and a block of energy
    // 1000 halves it at once to 500500.
    m->micEnergyFloor = 1000000.0f;
    m->spk0 = 0;
    m->K0 = 0;
    m->drift = 0;
    m->firstFrameDone = false;
    std::memset(m->buf, 0, sizeof(KelInt16) * kelAudioInfoScratchSamples);
    KelAudioEchoTrackReset(&m->track);
    // Offsets are negative because the echo comes from earlier reference samples. At 2 kHz the
    // range of 200 to 10 ms is -400 to -20.
    m->coarseMin = -200 * kelAudioEchoDsRate / 1000;
    m->coarseMax = -10 * kelAudioEchoDsRate / 1000;
    m->coarseSize = 200 * kelAudioEchoDsRate / 1000;
    m->fineRange = 30 * kelAudioEchoDsRate / 1000;
    m->fineSize = 40 * kelAudioEchoDsRate / 1000;
    m->fullCorrLength = static_cast<KelInt>(m->sampleRate * 200 / 1000);
    m->blockDs = m->blockLength / m->track.factor;
    m->coarseDelay = 0;
    m->coarseProb = 0.0f;
    m->offsetFull = 0;
    m->offsetDs = 0;
}

// Enters a lag measured elsewhere into the histogram that the burst detection also feeds. Lags
// outside 1..19 have no bin and are ignored.
void KelAppCapturerAudioInfoMicDelayEstUpdate(KelAppCapturerAudioInfo *m, KelInt lag) {
    if (m == nullptr || lag < 1 || lag > 19) {
        return;
    }
    KelMutexLocker lock(&m->mutex);
    HistogramEnter(&m->lagHistogram, lag, 1, 19);
}

// Handles one microphone frame of K blocks. G receives a gain floor per block and E a flag: 1 for
// echo, 0 for none found, -1 when the reference spoke without being heard. micActivity is both
// read and raised here. The correlation outputs may be null, while the other pointers are
// required.
void KelAppCapturerAudioInfoDelayEstimationUpdate(KelAppCapturerAudioInfo *m, KelAppRendererAudioInfo *spk,
                                                  const KelInt32 *micSpeech, KelInt32 *micActivity, KelInt K,
                                                  const KelInt16 *frame, KelInt F, float *G, KelInt32 *E,
                                                  KelInt *delayBlocks, KelInt *delaySamples, float *coarseOut,
                                                  float *fineOut, float *fullOut, KelBool isEcho,
                                                  KelBool timeToUpdateWeakCoupling, KelBool nearEndOnly, float level) {
    if (m == nullptr || spk == nullptr || micSpeech == nullptr || micActivity == nullptr || frame == nullptr ||
        G == nullptr || E == nullptr || delayBlocks == nullptr || delaySamples == nullptr) {
        return;
    }
    const KelInt L = m->blockLength;
    const KelInt S = static_cast<KelInt>(m->sampleRate);
    // Neutral results are written first, so the early returns below leave full gain, no echo and a
    // delay of one block.
    for (KelInt j = 0; j < K; ++j) {
        G[j] = 1.0f;
        E[j] = 0;
        if (coarseOut != nullptr) {
            coarseOut[j] = 0.0f;
        }
        if (fineOut != nullptr) {
            fineOut[j] = 0.0f;
        }
        if (fullOut != nullptr) {
            fullOut[j] = 0.0f;
        }
    }
    *delayBlocks = 1;
    *delaySamples = L;
    // The local arrays hold kelAudioInfoMaxBlocksPerFrame entries, and the loops below take
    // exactly K blocks of L samples.
    if (K <= 0 || K > kelAudioInfoMaxBlocksPerFrame || F != K * L) {
        return;
    }
    // The microphone's mutex is taken before the renderer's. Code that needs both must keep this
    // order, or two threads can block each other.
    KelMutexLocker lock(&m->mutex);
    KelMutexLocker spkLock(&spk->mutex);
    FrameContext c{m, spk, K, L, m->track.factor};

    // 1. High-pass.
    KelAudioEchoTrackHighPass(&m->track, frame, m->buf, F);
    // 2. The first frame starts the reference side.
    if (!spk->started) {
        spk->started = true;
        spk->spkFrameIdx = 0;
        spk->samplesConsumed = 0;
        spk->blocksRecorded = 0;
        m->micFrameIdx = 0;
        m->blocksRecorded = 0;
        return;
    }
    // 3. Alignment at the first analysed frame.
    if (!m->firstFrameDone) {
        // These offsets tie microphone sample 0 to a reference sample: with 4800 reference samples
        // so far and F = 160 it matches number 4640. They must be set before the first append to
        // the microphone track. spk0 and K0 record the block counters for the drift below.
        m->firstFrameDone = true;
        m->offsetFull = spk->track.fullTotal - F;
        m->offsetDs = spk->track.dsTotal - F / c.d;
        m->spk0 = spk->spkFrameIdx;
        m->K0 = K;
    }
    // 4. Drift between the two block counters.
    if (m->micFrameIdx >= 100) {
        // Blocks the microphone has gained on the renderer since alignment; 0 when both run at the
        // same pace.
        const KelInt64 drift = K + m->micFrameIdx + m->spk0 - m->K0 - spk->spkFrameIdx;
        m->drift = drift;
        if (drift > 4) {
            KelInt64 need = drift - 4;
            // Blocks still due to be skipped are cancelled before silence is invented. Drift 7
            // needs 3 blocks: with 2 skips pending, those are dropped and one fake block is added.
            if (spk->skipBlocks > 0) {
                const KelInt64 take = std::min<KelInt64>(need, spk->skipBlocks);
                spk->skipBlocks -= static_cast<KelInt>(take);
                need -= take;
            }
            if (need > 0) {
                KelAppRendererAudioInfoAddFakeFrame(spk, m, static_cast<KelInt>(need), L);
            }
        } else if (drift < -4) {
            // The renderer is ahead, so the excess beyond 4 is noted for skipping: drift -7 adds
            // 3.
            spk->skipBlocks += static_cast<KelInt>(-drift - 4);
        }
    }
    // 5. Block energies and activity reinforcement.
    KelInt64 e[kelAudioInfoMaxBlocksPerFrame];
    float q[kelAudioInfoMaxBlocksPerFrame];
    bool micBusy = false;
    KelInt64 prevE = m->energy[HistIndex(m, 1)];
    for (KelInt i = 0; i < K; ++i) {
        KelInt64 sum = 0;
        for (KelInt k = i * L; k < (i + 1) * L; ++k) {
            sum += KelInt64{m->buf[k]} * m->buf[k];
        }
        e[i] = sum / L;
        // After a block of zero energy the ratio is set to 1, which avoids a division by zero and
        // reports no rise.
        q[i] = prevE == 0 ? 1.0f : static_cast<float>(e[i]) / static_cast<float>(prevE);
        prevE = e[i];
        // Multiplies successive rises so that a gradual onset counts too: ratios 4, 4, 4 after a
        // fall give 4, 16, 64, and the third passes 50. Any fall restarts it at 0.
        m->riseRatio = q[i] < 1.0f ? 0.0f : std::max(q[i], m->riseRatio * q[i]);
        if (m->riseRatio > 50.0f || static_cast<float>(e[i]) > 100.0f * m->micEnergyFloor) {
            micActivity[i] = 1;
        }
        micBusy = micBusy || micActivity[i] != 0;
    }
    // 6. Decimation.
    KelAudioEchoTrackAppend(&m->track, m->buf, F);

    // 7. Delay search.
    float coarse = 0.0f, fine = 0.0f, rFull = 0.0f;
    KelInt fineDelay = m->medianDelayMs * kelAudioEchoDsRate / 1000;
    bool searched = false;
    // The search needs an active microphone and twice the coarse window of history. Otherwise the
    // correlations stay 0, and every block of the frame is judged as weak and faint.
    if (micBusy && m->track.dsTotal >= 2 * m->coarseSize && !nearEndOnly) {
        searched = true;
        KelInt coarseDelay = 0;
        CoarseSearch(c, &coarse, &coarseDelay);
        m->coarseProb = coarse;
        if (coarse >= 0.6f) {
            const KelInt ms = coarseDelay * 1000 / kelAudioEchoDsRate;
            // Only 10 to 199 ms have bins. A result of 200 ms is still used for this frame but
            // never enters the median.
            if (ms >= 10 && ms <= 199) {
                KelAudioDelayHistogram *h = &m->delayHistogram;
                HistogramEnter(h, ms, 10, 199);
                // The newest delay stands alone until 11 are in; from then on the median keeps a
                // single wrong peak from moving the estimate far.
                m->medianDelayMs = h->entered < 11 ? ms : MedianOfLast(h, 11);
            }
            m->coarseDelay = coarseDelay;
        } else {
            // A poor coarse match is not trusted as a centre, so the fine search starts from the
            // long-term delay.
            m->coarseDelay = m->medianDelayMs * kelAudioEchoDsRate / 1000;
        }
        FineSearch(c, m->coarseDelay, &fine, &fineDelay);
        if (coarse >= 0.6f) {
            rFull = FullRateCheck(c, m->coarseDelay);
        }
    }
    // 7g. Per-block coupling from correlated 10 ms windows at the fine lag.
    if (searched && coarse >= 0.6f) {
        for (KelInt j = 0; j < K; ++j) {
            const KelInt bd = m->blockDs;
            const KelInt64 micDs = m->track.dsTotal - static_cast<KelInt64>(K - j) * bd;
            const KelInt64 pDs = RefDsPos(c, micDs, -fineDelay);
            const KelInt64 micFull = m->track.fullTotal - static_cast<KelInt64>(K - j) * L;
            const KelInt64 pFull = RefFullPos(c, micFull, -static_cast<KelInt64>(fineDelay) * c.d);
            const KelInt64 mDs = m->track.dsPos - static_cast<KelInt64>(K - j) * bd;
            const KelInt64 mFull = m->track.fullPos - static_cast<KelInt64>(K - j) * L;
            // A block whose window is not held entirely in all four buffers is passed over rather
            // than read out of range.
            if (pDs < 0 || pDs + bd > spk->track.dsPos || pFull < 0 || pFull + L > spk->track.fullPos || mDs < 0 ||
                mFull < 0) {
                continue;
            }
            const float rDs = KelAppCapturerAudioInfoXCorrProb2_(spk->track.ds + pDs, m->track.ds + mDs, bd).correlation;
            const float v =
                KelAppCapturerAudioInfoXCorrProb2_(spk->track.full + pFull, m->track.full + mFull, L).varianceRatio;
            // A reference window in a pause measures the room's tail over
            // near silence, not the coupling: only active reference blocks count.
            KelInt64 refSum = 0;
            for (KelInt k = 0; k < L; ++k) {
                refSum += KelInt64{spk->track.full[pFull + k]} * spk->track.full[pFull + k];
            }
            const bool refActive = static_cast<float>(refSum / L) >= 10.0f * spk->refEnergyFloor;
            if (rDs >= 0.6f && rFull >= 0.42f && refActive) {
                float &cf = m->couplingFactor;
                // The factor follows falling values faster than rising ones: from 1, a ratio of 2
                // gives 1.1 and a ratio of 0.5 gives 0.75.
                cf = v >= cf ? 0.9f * cf + 0.1f * v : 0.5f * cf + 0.5f * v;
            }
        }
    }

    KelInt passOrMid = 0;
    for (KelInt j = 0; j < K; ++j) {
        // 8. Block decisions.
        const bool weak = coarse < 0.6f || fine < 0.6f;
        if (coarseOut != nullptr) {
            coarseOut[j] = coarse;
        }
        if (fineOut != nullptr) {
            fineOut[j] = fine;
        }
        if (fullOut != nullptr) {
            fullOut[j] = rFull;
        }
        const bool speech = micSpeech[j] != 0;
        E[j] = (!weak && speech) ? 1 : 0;
        // 9. Microphone energy floor.
        float &Fl = m->micEnergyFloor;
        // Blocks of exact zeros are left out, as they would drag the floor towards 0 and make any
        // later noise look loud.
        if (e[j] != 0) {
            const float x = static_cast<float>(e[j]);
            const bool busy = speech || micActivity[j] != 0;
            if (m->micFrameIdx < 50) {
                if (x < Fl) {
                    Fl = 0.5f * x + 0.5f * Fl;
                } else if (!busy) {
                    Fl = 0.01f * x + 0.99f * Fl;
                }
            } else if (x < Fl) {
                Fl = 0.1f * x + 0.9f * Fl;
            } else if (!busy) {
                // The floor rises only on blocks without speech or activity, and by at most 2%:
                // from 1000, a block of 10000 would give 1045 but is held to 1020.
                Fl = std::min(1.02f * Fl, 0.005f * x + 0.995f * Fl);
            }
        }
        // 10. Histories and the swing against the reference 16 blocks back.
        const KelInt idx = m->histIdx;
        const KelInt prev = HistIndex(m, 1);
        if (speech) {
            // During speech the length of the preceding silence is carried along, because burst B
            // asks for it on the second speech block.
            m->silenceRun[idx] = m->silenceRun[prev];
            m->speechRun[idx] = m->speechRun[prev] + 1;
        } else {
            m->silenceRun[idx] = m->speech[prev] != 0 ? 1 : m->silenceRun[prev] + 1;
            m->speechRun[idx] = 0;
        }
        m->speech[idx] = micSpeech[j];
        m->energy[idx] = e[j];
        // The reference block aligned with this microphone block.
        const KelInt spkBack = K - j;
        // Look-backs are relative to the aligned block: with K = 4, block 0 starts 4 blocks back
        // and block 3 starts 1 back.
        auto refEnergy = [&](KelInt back) {
            return static_cast<float>(spk->energy[KelAppRendererAudioInfoHistIndex(spk, spkBack + back)]);
        };
        float largest = 0.0f, smallest = level;
        for (KelInt k = 0; k < 20; ++k) {
            const float v = static_cast<float>(m->energy[HistIndex(m, k)]);
            largest = std::max(largest, v);
            smallest = std::min(smallest, v);
        }
        const float ref16 = refEnergy(16);
        // The microphone's whole swing over 20 blocks, divided by the reference power, limits how
        // strong the coupling can be. Energies from 1000 to 5000 against 3999 give 4000 / 4000 =
        // 1. The added 1 keeps a silent reference from dividing by zero.
        const float swing = std::max(0.0f, (largest - smallest) / (ref16 + 1.0f));
        if (spk->burstA.coolDown > 0) {
            --spk->burstA.coolDown;
        }
        // 11. Burst coupling.
        const float ej = static_cast<float>(e[j]);
        const bool strong = !weak && rFull >= 0.42f;
        const KelInt64 spkBlock = spk->spkFrameIdx - spkBack;
        if (isEcho) {
            KelAudioMicBurst &a = m->burstA;
            // A steep rise, 20 times within one block or over two (5 * 5 = 25), starts a burst if
            // the renderer had one recently.
            if (speech && (q[j] >= 20.0f || m->prevRatio * q[j] >= 20.0f) && !a.active && spk->burstA.coolDown >= 1 &&
                spk->burstA.coolDown <= 19) {
                a.active = true;
                a.latestEnergy = ej;
                a.lag = spkBlock - spk->burstA.firstBlock;
                E[j] = 1;
            } else if (a.active) {
                if (!weak) {
                    E[j] = 1;
                }
                // The peak is followed while the energy holds or grows. The first fall ends the
                // burst and turns its height above the quietest recent block into a coupling
                // value.
                if (q[j] >= 1.0f) {
                    a.latestEnergy = ej;
                } else {
                    a.peakCoupling = std::max(
                        0.0f, (a.latestEnergy - smallest) / (static_cast<float>(spk->burstA.latestEnergy) + 1.0f));
                    if (a.lag >= 1 && a.lag <= 19) {
                        // The lag goes in first, because UpdateCoupling uses the weighting this
                        // entry produces.
                        HistogramEnter(&m->lagHistogram, static_cast<KelInt>(a.lag), 1, 19);
                        UpdateCoupling(m, a.peakCoupling, strong);
                        KEL_LOG_DEBUG(kelAudioAecLogCategory, "Echo coupling is updated to %5.6f due to SNR rise\n",
                                      static_cast<double>(m->couplingFactor));
                    }
                    a = KelAudioMicBurst{};
                    spk->burstA = KelAudioEnergyBurst{};
                }
            }
            KelAudioMicBurst &b = m->burstB;
            // The second speech block after at least 30 silent ones marks an onset, so even a rise
            // too gentle for burst A yields a measurement.
            if (speech && m->silenceRun[idx] >= 30 && m->speechRun[idx] == 2 && !b.active && spk->burstB.coolDown >= 1 &&
                spk->burstB.coolDown <= 19) {
                b.active = true;
                b.latestEnergy = ej;
                b.lag = spkBlock - spk->burstB.firstBlock;
            } else if (b.active && q[j] < 1.0f) {
                b.peakCoupling =
                    std::max(0.0f, (b.latestEnergy - smallest) / (static_cast<float>(spk->burstB.latestEnergy) + 1.0f));
                if (b.lag >= 1 && b.lag <= 19) {
                    HistogramEnter(&m->lagHistogram, static_cast<KelInt>(b.lag), 1, 19);
                    UpdateCoupling(m, b.peakCoupling, strong);
                    KEL_LOG_DEBUG(kelAudioAecLogCategory, "Echo coupling is updated to %5.6f due to VAD rise\n",
                                  static_cast<double>(m->couplingFactor));
                }
                b = KelAudioMicBurst{};
                spk->burstB = KelAudioEnergyBurst{};
            } else if (b.active) {
                b.latestEnergy = ej;
            }
        }
        m->prevRatio = q[j];
        // Burst B's count is lowered after its test, whereas burst A's is lowered before.
        if (spk->burstB.coolDown > 0) {
            --spk->burstB.coolDown;
        }
        // 12. Lower bound from a loud reference.
        float &cf = m->couplingFactor;
        // If a loud reference produced a smaller swing than the factor predicts, the factor is too
        // high. It falls to the swing, but to no less than a fifth in one block: from 1 with swing
        // 0.05 it becomes 0.2.
        if (swing < cf && ref16 > 1.0e6f && (refEnergy(22) > 1.0e6f || refEnergy(20) > 1.0e6f)) {
            const float old = cf;
            cf = std::max(cf / 5.0f, swing);
            KEL_LOG_DEBUG(kelAudioAecLogCategory,
                          "Echo coupling is updated from %5.6f to %5.6f. due to new lower coupling bound %5.6f %5.6f\n",
                          static_cast<double>(old), static_cast<double>(cf), static_cast<double>(swing),
                          static_cast<double>(ref16));
        }
        // 13. No echo heard while the reference spoke.
        const KelInt spkRun21 = spk->speechRun[KelAppRendererAudioInfoHistIndex(spk, spkBack + 21)];
        if (!isEcho && !speech && timeToUpdateWeakCoupling && spkRun21 > 0) {
            const float old = cf;
            // A smaller swing is adopted at once, while a larger one lets the factor creep up by
            // at most 0.1%: 0.99 + 0.01 * 1.1 = 1.001 from 1.
            cf = swing < cf ? swing : 0.99f * cf + 0.01f * std::min(swing, 1.1f * cf);
            // Stage 5 lets the next strong burst replace the factor outright.
            m->couplingUpdates = 5;
            E[j] = -1;
            KEL_LOG_DEBUG(kelAudioAecLogCategory,
                          "Echo coupling is updated from %5.6f to %5.6f due to NO ECHO FLAG and new low coupling bound: %5.6f\n",
                          static_cast<double>(old), static_cast<double>(cf), static_cast<double>(swing));
        }
        // 14. Advance the history.
        if (++m->histIdx > kelSpkHistMoveAfter) {
            MoveHistoryDown(m);
        }
        ++m->blocksRecorded;
        // 15. Echo source power: the loudest reference block near the two lag estimates.
        const KelInt64 o = spk->spkFrameIdx + m->K0 - m->micFrameIdx - m->spk0;
        const KelInt64 maxIdx = spk->spkVadCntIdx;
        const KelInt64 lo = std::clamp<KelInt64>(o - 1, 0, maxIdx);
        const KelInt64 hi = std::clamp<KelInt64>(o + 15, 0, maxIdx);
        const KelInt64 lagA = std::clamp<KelInt64>(o - 1 + m->medianDelayMs / 10, lo, hi);
        const KelInt64 lagB = std::clamp<KelInt64>(m->lagHistogram.top + o - 2, lo, hi);
        float P = 0.0f;
        // Two independent delay estimates are tried, each widened by 4 blocks, and the loudest
        // reference block found is used so that the echo is not underestimated.
        for (KelInt64 centre : {lagA, lagB}) {
            for (KelInt64 lag = std::max(lo, centre - 4); lag <= std::min(hi, centre + 4); ++lag) {
                P = std::max(P, static_cast<float>(spk->energy[KelAppRendererAudioInfoHistIndex(spk, lag)]));
            }
        }
        // 16. Block gain floor.
        const float echo = P * cf;
        // Compares what rises above the noise floor with the expected echo: energy 5000, floor
        // 1000, P = 1000 and factor 0.5 give 4000 / 500 = 8. The tiny addend covers a silent
        // reference.
        const float r = std::max(10.0f, ej - Fl) / (echo + 1e-9f);
        const float score = m->nearEndScore;
        const bool strongCorr = coarse >= 0.3f || fine >= 0.3f;
        const bool faint = coarse < 0.1f && fine < 0.1f;
        enum { PASS, MID, LOW } cls;
        if ((score >= 0.3f && r >= 5.0f && ej <= 4.0f * Fl) || (ej > 10.0f * Fl && (Fl > echo || 10.0f > echo))) {
            cls = PASS;
        } else if (strongCorr) {
            cls = r >= 100.0f ? PASS : (r >= 50.0f ? MID : LOW);
        } else if (!faint) {
            cls = r >= 50.0f ? PASS : ((r >= 30.0f && score > 0.1f) ? MID : LOW);
        } else {
            cls = r >= 30.0f ? PASS : (r >= 10.0f ? MID : LOW);
        }
        float weight, step;
        if (cls == PASS) {
            ++passOrMid;
            // Full gain returns only after the counter has run down to 0. From 4, four passing
            // speech blocks are still suppressed while they count it down, and the fifth opens.
            if (m->lastFrameGains < 1) {
                G[j] = 1.0f, weight = 1.0f, step = 0.05f;
            } else {
                G[j] = 0.0001f, weight = 1.0f, step = 0.000005f;
            }
        } else if (cls == MID) {
            ++passOrMid;
            G[j] = 0.01f, weight = 0.01f, step = 0.0005f;
        } else {
            G[j] = 0.0001f, weight = 0.0001f, step = 0.000005f;
        }
        if (!speech || weight <= 0.3f) {
            m->lastFrameGains = std::min(4, m->lastFrameGains + 1);
        } else {
            m->lastFrameGains = std::max(0, m->lastFrameGains - 1);
        }
        // The score forgets 5% a block. Steady passing speech with full gain adds 0.05 and so
        // holds it at 1, while suppressed speech lets it sink towards 0.
        m->nearEndScore = 0.95f * m->nearEndScore + (speech ? step : 0.0f);
        // 17.
        ++m->micFrameIdx;
    }
    // 18. A single passing block between suppressed ones is suppressed too.
    if (passOrMid == 1 && G[K - 1] < 0.3f && (G[0] < 0.3f || m->lastBlockGain < 0.3f)) {
        for (KelInt j = 1; j <= std::min(3, K - 1); ++j) {
            G[j] = 0.0001f;
        }
    }
    // Kept so that the next frame can tell whether a lone passing block at its start follows a
    // suppressed one.
    m->lastBlockGain = G[K - 1];
    // 19. Delay outputs.
    const KelInt64 lagBlocks = K + spk->spkFrameIdx + m->K0 - m->micFrameIdx - m->spk0;
    // Median 50 ms and 2 blocks give 50 + 20 - 10 = 60 ms, which is 960 samples at 16 kHz and 6
    // blocks after rounding. The clamp below keeps the result within 10 to 150 ms.
    KelInt64 D = (m->medianDelayMs + lagBlocks * 10 - 10) * S / 1000;
    D = std::clamp<KelInt64>(D, S * 10 / 1000, S * 150 / 1000);
    *delaySamples = static_cast<KelInt>(D);
    *delayBlocks = static_cast<KelInt>((D * 1000 / S + 5) / 10);
}
