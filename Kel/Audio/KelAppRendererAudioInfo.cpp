/*
 * Turns played audio into the per-block history that echo estimation reads. Real and substituted
 * updates take the same route through Analyse, which filters the frame, appends it to the echo
 * track, cuts it into blocks and writes one history entry per block at spkVadCntIdx. The update
 * calls hold the info's mutex while Analyse runs, because it takes no lock itself. A block may
 * straddle two calls, so leftover samples travel in energyCarry. Construct must have succeeded
 * before the other calls are used, and Analyse does nothing until started is set.
 */
#include "Kel/Audio/KelAppRendererAudioInfo.h"

#include <algorithm>
#include <cstring>

#include "Kel/Audio/KelAudioCommon.h"
#include "Kel/Os/KelLog.h"

namespace {

// Slides the upper half of the six histories onto the lower half and clears the upper half, so
// that the write position never runs off the end. When it runs with spkVadCntIdx at 371, the
// entries at 256 to 370 become 0 to 114 and writing resumes at 115. A new per-block array must be
// moved here too, or its entries stop lining up with the others.
void MoveHistoryDown(KelAppRendererAudioInfo *s) {
    constexpr KelInt half = kelSpkHistFrameNum / 2;
    auto move = [](auto *h) {
        std::memmove(h, h + half, sizeof(*h) * half);
        std::memset(h + half, 0, sizeof(*h) * half);
    };
    move(s->speech);
    move(s->voiced);
    move(s->activity);
    move(s->silenceRun);
    move(s->speechRun);
    move(s->energy);
    s->spkVadCntIdx -= half;
}

// Steps shared by real and substituted frames: skipping, filtering,
// correlation buffers, block energies, bursts and histories.
void Analyse(KelAppRendererAudioInfo *s, const KelInt32 *speech, const KelInt32 *voiced, KelInt32 *activity,
             const KelInt16 *samples, KelInt count, KelInt L, bool real) {
    if (!s->started || count <= 0 || L <= 0 || L > kelAudioInfoMaxBlock) {
        return;
    }
    if (count > kelAudioInfoScratchSamples) {
        KEL_LOG_ERROR(kelAudioAecLogCategory, "Reference frame of %d samples is longer than %d; not analysed", count,
                      kelAudioInfoScratchSamples);
        return;
    }
    // Carried samples count as well: with L = 160, 40 carried and 480 new samples, c is 520, which
    // gives three blocks and leaves 40 for the next call.
    const KelInt c = count + s->energyCarryCount;
    if (s->skipBlocks >= 1) {
        s->skipBlocks -= c / L;
        return;
    }
    KelAudioEchoTrackHighPass(&s->track, samples, s->buf, count);
    KelAudioEchoTrackAppend(&s->track, s->buf, count);

    const KelInt blocks = c / L;
    // Reads the carried samples and then the filtered frame as one sequence. It looks at
    // energyCarryCount on each access, so that count must keep its old value until the remainder
    // has been copied out below.
    auto at = [&](KelInt k) -> KelInt64 { return k < s->energyCarryCount ? s->energyCarry[k] : s->buf[k - s->energyCarryCount]; };
    for (KelInt i = 0; i < blocks; ++i) {
        KelInt64 sum = 0;
        for (KelInt k = i * L; k < (i + 1) * L; ++k) {
            const KelInt64 v = at(k);
            sum += v * v;
        }
        const KelInt64 e = sum / L;
        const KelInt64 ePrev = s->energy[KelAppRendererAudioInfoHistIndex(s, 1)];
        const float q = ePrev == 0 ? 1.0f : static_cast<float>(e) / static_cast<float>(ePrev);
        // Accumulates growth over consecutive rising blocks and drops to zero on any fall.
        // Energies of 100, 1000 and 8000 give q = 10 and then 8; starting from a ratio of 0 this
        // goes to 10 and then 80, which passes the threshold of 50 and marks the block active.
        s->riseRatio = q < 1.0f ? 0.0f : std::max(q, s->riseRatio * q);
        if (real && s->riseRatio > 50.0f) {
            activity[i] = 1;
        }
        const bool v = speech[i] != 0;
        KelAudioEnergyBurst &a = s->burstA;
        // The product with prevRatio catches an onset spread over two blocks: rises of 5 and then
        // 4 reach 20 although neither does alone. The burst lasts until the first block whose
        // energy falls, and the cool-down must be back at zero before another can start.
        if (v && (q >= 20.0f || s->prevRatio * q >= 20.0f) && a.coolDown == 0 && !a.active) {
            a.active = true;
            a.latestEnergy = e;
            a.firstBlock = s->spkFrameIdx + i;
        } else if (a.active) {
            if (q >= 1.0f) {
                a.latestEnergy = e;
            } else {
                a.active = false;
                a.coolDown = 20;
            }
        }
        s->prevRatio = q;
        if (real && e != 0) {
            const float x = static_cast<float>(e);
            // The floor falls quickly and rises slowly, and it rises only in blocks without speech
            // or activity. The first 50 blocks use faster rates to get away from the high starting
            // value: from 1,000,000 an energy of 10,000 gives 505,000. Later a rise is capped at 2
            // percent per block, so a floor of 1000 that meets an energy of 100,000 goes to 1020
            // and not to 1495.
            float &F = s->refEnergyFloor;
            const bool busy = v || activity[i] != 0;
            if (s->spkFrameIdx < 50) {
                if (x < F) {
                    F = 0.5f * x + 0.5f * F;
                } else if (!busy) {
                    F = 0.01f * x + 0.99f * F;
                }
            } else if (x < F) {
                F = 0.1f * x + 0.9f * F;
            } else if (!busy) {
                F = std::min(1.02f * F, 0.005f * x + 0.995f * F);
            }
        }
        const KelInt idx = s->spkVadCntIdx;
        const KelInt prev = KelAppRendererAudioInfoHistIndex(s, 1);
        if (v) {
            // During speech silenceRun keeps the length of the silence that came before it. Burst
            // B below depends on this, since it tests that length at the second speech block, when
            // the silence is already over.
            s->silenceRun[idx] = s->silenceRun[prev];
            s->speechRun[idx] = s->speechRun[prev] + 1;
        } else {
            s->silenceRun[idx] = s->speech[prev] != 0 ? 1 : s->silenceRun[prev] + 1;
            s->speechRun[idx] = 0;
        }
        s->energy[idx] = e;
        s->speech[idx] = speech[i];
        s->voiced[idx] = voiced[i];
        s->activity[idx] = activity[i];
        KelAudioEnergyBurst &b = s->burstB;
        if (s->silenceRun[idx] >= 30 && s->speechRun[idx] == 2 && b.coolDown == 0 && !b.active) {
            b.active = true;
            b.latestEnergy = e;
            b.firstBlock = s->spkFrameIdx + i;
        } else if (b.active) {
            if (q >= 1.0f) {
                b.latestEnergy = e;
            } else {
                b.active = false;
                b.coolDown = 20;
            }
        }
        if (++s->spkVadCntIdx > kelSpkHistMoveAfter) {
            MoveHistoryDown(s);
        }
        ++s->blocksRecorded;
    }
    // The samples that did not fill a block wait for the next frame.
    const KelInt rest = c - blocks * L;
    KelInt16 carry[kelAudioInfoMaxBlock];
    for (KelInt k = 0; k < rest; ++k) {
        carry[k] = static_cast<KelInt16>(at(blocks * L + k));
    }
    std::memcpy(s->energyCarry, carry, sizeof(KelInt16) * static_cast<KelSizeT>(rest));
    s->energyCarryCount = rest;
    s->samplesConsumed += count;
    s->spkFrameIdx += blocks;
}

}  // namespace

bool KelAppAudioInfoStorageConstruct_(KelMutex *mutex, KelInt16 **buf, KelAudioEchoTrack *track, KelUint sampleRate,
                                      KelAllocator *allocator) {
    if (KelMutexConstruct(mutex) == nullptr) {
        return false;
    }
    *buf = static_cast<KelInt16 *>(KelAllocatorAllocateArray_(allocator, kelAudioInfoScratchSamples, sizeof(KelInt16)));
    if (*buf == nullptr || KelAudioEchoTrackConstruct(track, sampleRate, allocator) == nullptr) {
        if (*buf != nullptr) {
            KelAllocatorDeallocate(allocator, *buf, sizeof(KelInt16) * kelAudioInfoScratchSamples);
        }
        KelMutexDestruct(mutex);
        return false;
    }
    return true;
}

void KelAppAudioInfoStorageDestruct_(KelMutex *mutex, KelInt16 **buf, KelAudioEchoTrack *track,
                                     KelAllocator *allocator) {
    {
        // The inner scope ends the lock before the mutex itself is destructed.
        KelMutexLocker lock(mutex);
        KelAudioEchoTrackDestruct(track);
        KelAllocatorDeallocate(allocator, *buf, sizeof(KelInt16) * kelAudioInfoScratchSamples);
        *buf = nullptr;
    }
    KelMutexDestruct(mutex);
}

KelAppRendererAudioInfo *KelAppRendererAudioInfoConstruct(KelAppRendererAudioInfo *info, KelUint sampleRate,
                                                          KelAllocator *allocator) {
    if (info == nullptr || allocator == nullptr) {
        return nullptr;
    }
    // Has to come before the mutex and the track are constructed, since it would wipe them. Reset
    // comes last because it locks the mutex and clears buf.
    std::memset(static_cast<void *>(info), 0, sizeof(*info));
    info->allocator = allocator;
    info->sampleRate = sampleRate;
    if (!KelAppAudioInfoStorageConstruct_(&info->mutex, &info->buf, &info->track, sampleRate, allocator)) {
        return nullptr;
    }
    KelAppRendererAudioInfoReset(info);
    return info;
}

void KelAppRendererAudioInfoDestruct(KelAppRendererAudioInfo *info) {
    if (info == nullptr) {
        return;
    }
    KelAppAudioInfoStorageDestruct_(&info->mutex, &info->buf, &info->track, info->allocator);
}

void KelAppRendererAudioInfoReset(KelAppRendererAudioInfo *s) {
    KelMutexLocker lock(&s->mutex);
    std::memset(s->speech, 0, sizeof(s->speech));
    std::memset(s->voiced, 0, sizeof(s->voiced));
    std::memset(s->activity, 0, sizeof(s->activity));
    std::memset(s->silenceRun, 0, sizeof(s->silenceRun));
    std::memset(s->speechRun, 0, sizeof(s->speechRun));
    std::memset(s->energy, 0, sizeof(s->energy));
    s->spkVadCntIdx = kelSpkHistStart;
    s->blocksRecorded = 0;
    s->samplesConsumed = 0;
    s->spkFrameIdx = 0;
    s->burstA = KelAudioEnergyBurst{};
    s->burstB = KelAudioEnergyBurst{};
    s->prevRatio = 1.0f;
    s->riseRatio = 1.0f;
    s->energyCarryCount = 0;
    std::memset(s->energyCarry, 0, sizeof(s->energyCarry));
    std::memset(s->buf, 0, sizeof(KelInt16) * kelAudioInfoScratchSamples);
    KelAudioEchoTrackReset(&s->track);
    s->started = false;
    s->skipBlocks = 0;
    // Starts high so that ordinary block energies pull the floor down at the fast rate.
    s->refEnergyFloor = 1000000.0f;
}

void KelAppRendererAudioInfoSpkUpdate(KelAppRendererAudioInfo *info, const KelInt32 *speech, const KelInt32 *voiced,
                                      KelInt32 *activity, const KelInt16 *samples, KelInt count, KelInt blockLength) {
    if (info == nullptr || speech == nullptr || voiced == nullptr || activity == nullptr || samples == nullptr) {
        return;
    }
    KelMutexLocker lock(&info->mutex);
    Analyse(info, speech, voiced, activity, samples, count, blockLength, true);
}

void KelAppRendererAudioInfoSpkFakeUpdate(KelAppRendererAudioInfo *info, const KelInt32 *speech,
                                          const KelInt32 *voiced, KelInt32 *activity, const KelInt16 *samples,
                                          KelInt count, KelInt blockLength) {
    if (info == nullptr || speech == nullptr || voiced == nullptr || activity == nullptr || samples == nullptr) {
        return;
    }
    KelMutexLocker lock(&info->mutex);
    Analyse(info, speech, voiced, activity, samples, count, blockLength, false);
}

void KelAppRendererAudioInfoAddFakeFrame(KelAppRendererAudioInfo *info, KelAppCapturerAudioInfo *micInfo,
                                         KelInt count, KelInt L) {
    static_cast<void>(micInfo);
    if (info == nullptr || L <= 0 || L > kelAudioInfoMaxBlock) {
        return;
    }
    KelMutexLocker lock(&info->mutex);
    KelInt16 block[kelAudioInfoMaxBlock];
    for (KelInt i = 0; i < count; ++i) {
        const KelInt back = count - i;
        const KelInt start = std::max(0, info->track.fullPos - back * L);
        for (KelInt k = 0; k < L; ++k) {
            const KelInt p = std::min(start + k, info->track.fullLength - 1);
            // Widened before doubling, so that 20,000 becomes 40,000 and is clipped to 32,767
            // instead of wrapping.
            const KelInt v = 2 * info->track.full[p];
            block[k] = static_cast<KelInt16>(std::clamp(v, -32768, 32767));
        }
        const KelInt h = KelAppRendererAudioInfoHistIndex(info, back);
        KelInt32 sp = info->speech[h], vo = info->voiced[h], ac = info->activity[h];
        // Passing exactly L samples yields one block per call, because a carry shorter than L
        // cannot complete a second one. Single decisions are therefore enough. They are local
        // copies, so the history entries they came from stay as they were.
        Analyse(info, &sp, &vo, &ac, block, L, L, false);
    }
}

void KelAppRendererAudioInfoGetLatestSpkVadInfo(KelAppRendererAudioInfo *info, KelInt32 *decisions, KelInt n) {
    if (info == nullptr || decisions == nullptr) {
        return;
    }
    KelMutexLocker lock(&info->mutex);
    // The newest entry is at spkVadCntIdx - 1, so the copied range ends at spkVadCntIdx - 2. A
    // range that would begin before entry 0 is refused: right after a move the write position is
    // 115, and n = 114 is then the largest that fits.
    const KelInt first = info->spkVadCntIdx - n - 1;
    if (n <= 0 || first < 0 || first >= kelSpkHistFrameNum - n) {
        return;
    }
    std::memcpy(decisions, info->speech + first, sizeof(KelInt32) * static_cast<KelSizeT>(n));
}
