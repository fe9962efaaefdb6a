#include "Kel/Audio/KelAudioEchoTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Os/KelLog.h"

namespace {

template <typename T>
T *AllocArray(KelAllocator *a, KelInt n) {
    auto *p = static_cast<T *>(KelAllocatorAllocateArray_(a, static_cast<KelSizeT>(n), sizeof(T)));
    if (p != nullptr) {
        std::memset(p, 0, sizeof(T) * static_cast<KelSizeT>(n));
    }
    return p;
}

template <typename T>
void FreeArray(KelAllocator *a, T *&p, KelInt n) {
    if (p != nullptr) {
        KelAllocatorDeallocate(a, p, sizeof(T) * static_cast<KelSizeT>(n));
        p = nullptr;
    }
}

KelInt16 Saturate(float v) {
    const float r = v >= 0 ? std::floor(v + 0.5f) : -std::floor(-v + 0.5f);
    if (r > 32767.0f) {
        return 32767;
    }
    if (r < -32768.0f) {
        return -32768;
    }
    return static_cast<KelInt16>(r);
}

// Moves the upper half of a buffer to its lower half.
template <typename T>
void MoveDown(T *buffer, KelInt length) {
    std::memmove(buffer, buffer + length / 2, sizeof(T) * static_cast<KelSizeT>(length / 2));
    std::memset(buffer + length / 2, 0, sizeof(T) * static_cast<KelSizeT>(length - length / 2));
}

void Free(KelAudioEchoTrack *t) {
    FreeArray(t->allocator, t->full, t->fullLength);
    FreeArray(t->allocator, t->fullDiff, t->fullLength);
    FreeArray(t->allocator, t->ds, kelAudioEchoDsLength);
    FreeArray(t->allocator, t->dsDiff, kelAudioEchoDsLength);
    if (t->resampler != nullptr) {
        KelAudioResamplerDestruct(t->resampler);
        KelAllocatorDeallocate(t->allocator, t->resampler, sizeof(KelAudioResampler));
        t->resampler = nullptr;
    }
}

// Appends g whole groups (g x d samples) to both histories.
void AppendGroups(KelAudioEchoTrack *t, const KelInt16 *samples, KelInt g) {
    const KelInt d = t->factor;
    const KelInt n = g * d;
    for (KelInt i = 0; i < n; ++i) {
        const KelInt p = t->fullPos + i;
        t->full[p] = samples[i];
        t->fullDiff[p] = static_cast<KelInt16>(static_cast<KelUint16>(samples[i]) - static_cast<KelUint16>(t->full[p - 1]));
    }
    t->fullPos += n;

    KelInt16 out[kelAudioEchoMaxGroupsPerStep + 64];
    KelUint bytes = 0;
    const KelUint rate = static_cast<KelUint>(d * kelAudioEchoDsRate);
    KelInt got = 0;
    if (KelAudioResamplerResample(t->resampler, samples, rate, out, kelAudioEchoDsRate, &bytes,
                                  static_cast<KelUint>(n), 2, 1)) {
        got = static_cast<KelInt>(bytes / 2);
    }
    if (got != g) {
        // An integer ratio gives one output per group; keep the count exact anyway.
        KEL_LOG_DEBUG(kelAudioAecLogCategory, "Decimation returned %d samples for %d groups", got, g);
        for (KelInt i = std::max(got, 0); i < g; ++i) {
            out[i] = i > 0 ? out[i - 1] : t->ds[t->dsPos - 1];
        }
    }
    for (KelInt i = 0; i < g; ++i) {
        const KelInt p = t->dsPos + i;
        t->ds[p] = out[i];
        t->dsDiff[p] = static_cast<KelInt32>(out[i]) - static_cast<KelInt32>(t->ds[p - 1]);
    }
    t->dsPos += g;
    if (t->dsPos >= kelAudioEchoDsMoveAt) {
        MoveDown(t->full, t->fullLength);
        MoveDown(t->fullDiff, t->fullLength);
        MoveDown(t->ds, kelAudioEchoDsLength);
        MoveDown(t->dsDiff, kelAudioEchoDsLength);
        t->fullPos -= t->fullLength / 2;
        t->dsPos -= kelAudioEchoDsLength / 2;
    }
    t->fullTotal += n;
    t->dsTotal += g;
}

}  // namespace

KelAudioEchoTrack *KelAudioEchoTrackConstruct(KelAudioEchoTrack *t, KelUint sampleRate, KelAllocator *allocator) {
    if (t == nullptr || allocator == nullptr || sampleRate < 8000 || sampleRate > 48000) {
        return nullptr;
    }
    std::memset(static_cast<void *>(t), 0, sizeof(*t));
    t->allocator = allocator;
    t->sampleRate = sampleRate;
    t->factor = static_cast<KelInt>((sampleRate + kelAudioEchoDsRate / 2) / kelAudioEchoDsRate);
    // The full-rate history holds as many groups as the 2 kHz one.
    t->fullLength = kelAudioEchoDsLength * t->factor;
    t->full = AllocArray<KelInt16>(allocator, t->fullLength);
    t->fullDiff = AllocArray<KelInt16>(allocator, t->fullLength);
    t->ds = AllocArray<KelInt16>(allocator, kelAudioEchoDsLength);
    t->dsDiff = AllocArray<KelInt32>(allocator, kelAudioEchoDsLength);
    t->resampler = static_cast<KelAudioResampler *>(KelAllocatorAllocate(allocator, sizeof(KelAudioResampler)));
    if (t->resampler != nullptr &&
        KelAudioResamplerConstructWithDelay(t->resampler, static_cast<KelUint>(t->factor * kelAudioEchoDsRate),
                                            kelAudioEchoDsRate, 2, 1, allocator) == nullptr) {
        KelAllocatorDeallocate(allocator, t->resampler, sizeof(KelAudioResampler));
        t->resampler = nullptr;
    }
    if (t->full == nullptr || t->fullDiff == nullptr || t->ds == nullptr || t->dsDiff == nullptr ||
        t->resampler == nullptr) {
        Free(t);
        return nullptr;
    }
    KelAudioEchoTrackReset(t);
    return t;
}

void KelAudioEchoTrackDestruct(KelAudioEchoTrack *t) {
    if (t != nullptr) {
        Free(t);
    }
}

void KelAudioEchoTrackReset(KelAudioEchoTrack *t) {
    std::memset(t->full, 0, sizeof(KelInt16) * static_cast<KelSizeT>(t->fullLength));
    std::memset(t->fullDiff, 0, sizeof(KelInt16) * static_cast<KelSizeT>(t->fullLength));
    std::memset(t->ds, 0, sizeof(KelInt16) * kelAudioEchoDsLength);
    std::memset(t->dsDiff, 0, sizeof(KelInt32) * kelAudioEchoDsLength);
    t->fullPos = t->fullLength / 2;
    t->dsPos = kelAudioEchoDsLength / 2;
    t->fullTotal = 0;
    t->dsTotal = 0;
    t->carryCount = 0;
    std::memset(t->carry, 0, sizeof(t->carry));
    std::memset(t->hpIn, 0, sizeof(t->hpIn));
    std::memset(t->hpOut, 0, sizeof(t->hpOut));
    t->hpPos = 0;
}

void KelAudioEchoTrackHighPass(KelAudioEchoTrack *t, const KelInt16 *in, KelInt16 *out, KelInt n) {
    float *x = t->hpIn;  // x[0] = x[n-1], ...
    for (KelInt i = 0; i < n; ++i) {
        const float xn = in[i];
        const float y1 = t->hpOut[(t->hpPos + 3) & 3];
        const float y2 = t->hpOut[(t->hpPos + 2) & 3];
        const float y3 = t->hpOut[(t->hpPos + 1) & 3];
        const float y = 0.9333f * xn - 2.7975f * x[0] + 2.7975f * x[1] - 0.9333f * x[2] + 2.8595f * y1 -
                        2.7311f * y2 + 0.8711f * y3;
        t->hpOut[t->hpPos] = y;
        t->hpPos = (t->hpPos + 1) & 3;
        x[3] = x[2];
        x[2] = x[1];
        x[1] = x[0];
        x[0] = xn;
        out[i] = Saturate(y);
    }
}

void KelAudioEchoTrackAppend(KelAudioEchoTrack *t, const KelInt16 *samples, KelInt n) {
    const KelInt d = t->factor;
    KelInt used = 0;
    if (t->carryCount > 0) {
        // Complete the carried group first.
        KelInt16 group[kelAudioEchoMaxFactor];
        std::memcpy(group, t->carry, sizeof(KelInt16) * static_cast<KelSizeT>(t->carryCount));
        const KelInt take = std::min(n, d - t->carryCount);
        std::memcpy(group + t->carryCount, samples, sizeof(KelInt16) * static_cast<KelSizeT>(take));
        used = take;
        if (t->carryCount + take < d) {
            std::memcpy(t->carry + t->carryCount, samples, sizeof(KelInt16) * static_cast<KelSizeT>(take));
            t->carryCount += take;
            return;
        }
        t->carryCount = 0;
        AppendGroups(t, group, 1);
    }
    while (n - used >= d) {
        const KelInt g = std::min((n - used) / d, kelAudioEchoMaxGroupsPerStep);
        AppendGroups(t, samples + used, g);
        used += g * d;
    }
    t->carryCount = n - used;
    std::memcpy(t->carry, samples + used, sizeof(KelInt16) * static_cast<KelSizeT>(t->carryCount));
}
