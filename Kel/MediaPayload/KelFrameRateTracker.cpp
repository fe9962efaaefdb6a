/*
 * Two independent estimators live here, with the log categories they and the frame history tracker
 * use. The frame-rate part records each new frame identifier with its time in a ring, and asking
 * for the rate drops what has left the one-second window and returns how many remain. Its ring can
 * be released and taken again during the tracker's life; without one, updates fail and the rate is
 * 0. The clock-rate part keeps a bounded queue of samples and averages the rate from each of them
 * to the current packet.
 */
#include "Kel/MediaPayload/KelFrameRateTracker.h"

#include <cstring>
#include <mutex>

#include "Kel/Os/KelLog.h"

// Both are -1 until KelMediaToolsInit registers them, and again after KelMediaToolsUninit.
KelInt kelFrameRateTrackerLogCategory = -1;
KelInt kelFrameTrackerLogCategory = -1;

namespace {

constexpr KelUint32 kCapacity = kelFrameRateTrackerCapacity;
constexpr KelTime kWindow = 1000000000;

// Construction, copy and destruction of every frame-rate tracker.
std::recursive_mutex constructionMutex;

// With an 8-byte KelTime this is 12 * 120 = 1440 bytes. The wider times come first, so the
// identifiers behind them are aligned without padding.
KelSizeT RingBytes() { return (sizeof(KelTime) + sizeof(KelUint32)) * kCapacity; }
// Steps around the ring: 118 gives 119, and 119 gives 0.
KelUint32 Next(KelUint32 i) { return i + 1 == kCapacity ? 0 : i + 1; }

// On failure the tracker is unchanged. Callers use it only when no ring is held, since an earlier
// block would be lost.
KelBool TakeRing(KelFrameRateTracker *t) {
    void *block = KelAllocatorAllocate(t->allocator, RingBytes());
    if (!block) {
        return false;
    }
    memset(block, 0, RingBytes());
    t->times = static_cast<KelTime *>(block);
    t->frameIds = reinterpret_cast<KelUint32 *>(t->times + kCapacity);
    t->headIdx = t->tailIdx = t->count = 0;
    return true;
}

void DropRing(KelFrameRateTracker *t) {
    // times is the start of the single block, so one deallocation covers both arrays. Calling this
    // without a ring only resets the indices.
    if (t->times) {
        KelAllocatorDeallocate(t->allocator, t->times, RingBytes());
        t->times = nullptr;
        t->frameIds = nullptr;
    }
    t->headIdx = t->tailIdx = t->count = 0;
}

// Whether one of the count entries from the head on holds frameId. Every
// packet of a stream asks, mostly about a frame not held: the entries are
// scanned as the (at most) two runs of the array they lie in, with no index
// wrapping inside the loops.
bool HoldsFrame(const KelFrameRateTracker *t, KelUint32 frameId) {
    const KelUint32 *ids = t->frameIds;
    // With head 100 and count 30, only 20 slots remain before the end, so the first run is 100 to
    // 119 and the second, of 30 - 20 = 10 entries, is 0 to 9. With head 10 and count 30 the first
    // run ends at 40 and the second is empty.
    const KelUint32 firstEnd = t->count <= kCapacity - t->headIdx ? t->headIdx + t->count : kCapacity;
    // Matches are counted, not or-ed, so the compiler compares several identifiers a step.
    KelUint32 hits = 0;
    for (KelUint32 i = t->headIdx; i < firstEnd; ++i) {
        hits += ids[i] == frameId;
    }
    const KelUint32 wrapped = t->count - (firstEnd - t->headIdx);
    for (KelUint32 i = 0; i < wrapped; ++i) {
        hits += ids[i] == frameId;
    }
    return hits != 0;
}

}  // namespace

KelBool KelMediaToolsInit(void) {
    kelFrameRateTrackerLogCategory = KelLogRegisterCategory("KelFrameRateTracker", "Frame rate tracker and calculator");
    kelFrameTrackerLogCategory = KelLogRegisterCategory("KelFrameTracker", "Tracker of relayed/dropped frames");
    // Both registrations are tried even when the first fails; success needs both.
    return kelFrameRateTrackerLogCategory != -1 && kelFrameTrackerLogCategory != -1;
}

void KelMediaToolsUninit(void) {
    kelFrameRateTrackerLogCategory = -1;
    kelFrameTrackerLogCategory = -1;
}

KelFrameRateTracker *KelFrameRateTrackerConstruct(KelFrameRateTracker *t, KelAllocator *allocator) {
    std::lock_guard<std::recursive_mutex> lock(constructionMutex);
    // The pointers are cleared and the mutex made before the ring is taken, so a failed ring
    // leaves only the mutex to undo.
    t->times = nullptr;
    t->frameIds = nullptr;
    t->allocator = allocator;
    if (!KelMutexConstruct(&t->mutex)) {
        return nullptr;
    }
    if (!TakeRing(t)) {
        KelMutexDestruct(&t->mutex);
        return nullptr;
    }
    return t;
}

KelFrameRateTracker *KelFrameRateTrackerConstructCopy(KelFrameRateTracker *t, const KelFrameRateTracker *other) {
    // The mutex is recursive because KelFrameRateTrackerConstruct locks it again below.
    std::lock_guard<std::recursive_mutex> lock(constructionMutex);
    if (!KelFrameRateTrackerConstruct(t, other->allocator)) {
        return nullptr;
    }
    KelMutexLocker otherLock(const_cast<KelMutex *>(&other->mutex));
    // A source without a ring gives a copy without one, so the ring just taken is returned.
    if (!other->times) {
        DropRing(t);
        return t;
    }
    // Copies both arrays in one go. Entries keep their slots, so the source's indices hold for the
    // copy unchanged.
    memcpy(t->times, other->times, RingBytes());
    t->headIdx = other->headIdx;
    t->tailIdx = other->tailIdx;
    t->count = other->count;
    return t;
}

void KelFrameRateTrackerDestruct(KelFrameRateTracker *t) {
    std::lock_guard<std::recursive_mutex> lock(constructionMutex);
    DropRing(t);
    KelMutexDestruct(&t->mutex);
}

KelBool KelFrameRateTrackerAllocate(KelFrameRateTracker *t) {
    KelMutexLocker lock(&t->mutex);
    // A ring already held is kept with its entries.
    return t->times != nullptr || TakeRing(t);
}

void KelFrameRateTrackerDeallocate(KelFrameRateTracker *t) {
    KelMutexLocker lock(&t->mutex);
    DropRing(t);
}

KelBool KelFrameRateTrackerUpdateWithTime(KelFrameRateTracker *t, KelUint32 frameId, KelTime time) {
    KelMutexLocker lock(&t->mutex);
    if (!t->times) {
        return false;
    }
    // An empty ring has head equal to tail, so the first entry goes into the tail slot without
    // advancing; advancing would leave the head on an unused slot.
    if (t->count == 0) {
        t->frameIds[t->tailIdx] = frameId;
        t->times[t->tailIdx] = time;
        t->count = 1;
        return true;
    }
    // A frame already held keeps its first time, so the many packets of one frame count once.
    if (HoldsFrame(t, frameId)) {
        KEL_LOG_DEBUG(kelFrameRateTrackerLogCategory,
                      "FrameRate Buffer update: frame [%u] was found in the buffer, not added", frameId);
        return true;
    }
    t->tailIdx = Next(t->tailIdx);
    // The tail meets the head only when all 120 slots are in use. The count drops to 119 here and
    // returns to 120 below.
    if (t->tailIdx == t->headIdx) {
        // 120 held: the oldest makes room.
        --t->count;
        t->headIdx = Next(t->headIdx);
    }
    t->frameIds[t->tailIdx] = frameId;
    t->times[t->tailIdx] = time;
    ++t->count;
    return true;
}

KelBool KelFrameRateTrackerUpdate(KelFrameRateTracker *t, KelUint32 frameId) {
    return KelFrameRateTrackerUpdateWithTime(t, frameId, KelTimeGetCurrentMonotonicTime());
}

KelUint32 KelFrameRateTrackerGetRateWithTime(KelFrameRateTracker *t, KelTime time) {
    KelMutexLocker lock(&t->mutex);
    if (!t->times || t->count == 0) {
        return 0;
    }
    // When even the newest entry is over a second old, so are the others, given times recorded in
    // order, and the ring is emptied without a walk.
    if (time - t->times[t->tailIdx] > kWindow) {
        t->headIdx = t->tailIdx = t->count = 0;
        return 0;
    }
    // Entries leave for good, from the oldest on. With times 0.2, 0.9 and 1.5 s, asking at 1.5 s
    // drops the first and returns 2. An entry exactly one second old still counts, and the newest
    // passed the check above, so the loop stops there at the latest.
    while (t->count > 0 && time - t->times[t->headIdx] > kWindow) {
        t->frameIds[t->headIdx] = 0;
        t->times[t->headIdx] = 0;
        t->headIdx = Next(t->headIdx);
        --t->count;
    }
    return t->count;
}

KelUint32 KelFrameRateTrackerGetRate(KelFrameRateTracker *t) {
    return KelFrameRateTrackerGetRateWithTime(t, KelTimeGetCurrentMonotonicTime());
}

KelClockRateTracker *KelClockRateTrackerConstruct(KelClockRateTracker *t, KelUint32 historyWindowSize,
                                                  KelAllocator *allocator) {
    KelDequeConstruct(&t->samples, allocator);
    t->allocator = allocator;
    t->historyWindowSize = historyWindowSize;
    return t;
}

void KelClockRateTrackerDestruct(KelClockRateTracker *t) { KelDequeDestruct(&t->samples); }

void KelClockRateTrackerReset(KelClockRateTracker *t) { KelDequeClear(&t->samples); }

KelBool KelClockRateTrackerUpdate(KelClockRateTracker *t, KelUint32 rtpTimestamp, KelTime time) {
    // A window of 0 turns the tracker off: nothing is stored and the rate stays 0.
    if (t->historyWindowSize == 0) {
        return true;
    }
    // The oldest sample leaves before the new one enters, so the queue never exceeds the window.
    if (KelDequeSize(&t->samples) >= t->historyWindowSize) {
        KelDequePopFront(&t->samples);
    }
    const KelClockRateTrackerSample sample = {time, rtpTimestamp};
    return KelDequePushBack(&t->samples, &sample);
}

KelUint32 KelClockRateTrackerGetRate(KelClockRateTracker *t, KelUint32 rtpTimestamp, KelTime time) {
    KelUint32 sum = 0;
    KelUint32 counted = 0;
    for (KelSizeT i = 0; i < KelDequeSize(&t->samples); ++i) {
        const KelClockRateTrackerSample *s = KelDequeAt(&t->samples, i);
        // No time has passed since this sample, so it gives no rate and would divide by zero
        // below. Asking with a sample already stored is therefore harmless; only differing
        // timestamps at one time are logged.
        if (s->time == time) {
            if (s->rtpTimestamp != rtpTimestamp) {
                KEL_LOG_WARNING(kelFrameRateTrackerLogCategory,
                                "Clock rate tracker previous sample %lu and current sample %lu are both at monotonic "
                                "time %lld.%09ld -- time resolution problem?",
                                static_cast<unsigned long>(s->rtpTimestamp), static_cast<unsigned long>(rtpTimestamp),
                                static_cast<long long>(time / 1000000000), static_cast<long>(time % 1000000000));
            }
            continue;
        }
        // The 32-bit difference taken as signed survives timestamp wrap-around: from 0xFFFFFF00 to
        // 0x00000200 is 768 ticks. It is widened to 64 bits so that the product with 1000000000
        // fits.
        const KelInt64 ticks = static_cast<KelInt32>(rtpTimestamp - s->rtpTimestamp);
        // For example, 9000 ticks over 100 ms give 9000 * 1000000000 / 100000000 = 90000 ticks per
        // second.
        sum += static_cast<KelUint32>(ticks * 1000000000 / (time - s->time));
        ++counted;
    }
    // A plain mean of the per-sample rates, rounded down; 0 also when each sample was skipped for
    // having the current time.
    return counted == 0 ? 0 : sum / counted;
}
