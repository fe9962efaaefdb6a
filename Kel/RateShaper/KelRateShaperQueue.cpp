// Packet buffers and queues: delay measures, thresholds, popping, erasing and
// flushing.
#include "Kel/RateShaper/KelRateShaperInternal.h"

#include <atomic>

using namespace kelrateshaper;

namespace kelrateshaper {

// ---- queues ----

KelUint32 QueueSize(KelRateShaperQueue *q) { return KelRateShaperPacketBufferSize(&q->buffer); }

// Reads the byte count without taking the buffer's mutex, so delay estimates never block a push or
// pop. The value is a snapshot that may be outdated at once.
KelUint32 QueueBytes(KelRateShaperQueue *q) {
    return std::atomic_ref<KelUint32>(q->buffer.len).load(std::memory_order_relaxed);
}

// Push and pop compute the new total under the buffer's mutex, so no update is lost. The store is
// atomic only for the sake of readers such as QueueBytes that don't lock.
void StoreBytes(KelRateShaperPacketBuffer *b, KelUint32 len) {
    std::atomic_ref<KelUint32>(b->len).store(len, std::memory_order_relaxed);
}

// Zero is the mark for an empty queue; ADelay turns it into a delay of 0.
void StoreOldestTime(KelRateShaperQueue *q, KelTime t) {
    std::atomic_ref<KelTime>(q->oldestTime).store(t, std::memory_order_relaxed);
}

// Predicted delay in ms: the time to send what is waiting in this queue and in those after it up
// to HIGH. For example, 2500 bytes at 1000000 bits/s are 20000 bits, hence 20 ms.
KelUint32 PDelay(KelRateShaper *s, KelUint32 queue, KelUint32 bandwidth) {
    if (queue > KEL_RATE_SHAPER_HIGH) {
        return 0;
    }
    KelUint32 bits = 0;
    for (KelUint32 i = queue; i <= KEL_RATE_SHAPER_HIGH; ++i) {
        bits += 8 * QueueBytes(&s->queues[i]);
    }
    // Tested before the bandwidth, so that empty queues give 0 even when there is no bandwidth at
    // all.
    if (bits == 0) {
        return 0;
    }
    if (bandwidth == 0) {
        return kNoLimit;
    }
    // Widened to 64 bits before multiplying: in 32 bits the product would already wrap above
    // 4294967 bits, about 537 kB queued.
    return static_cast<KelUint32>(static_cast<KelUint64>(bits) * 1000 / bandwidth);
}

// Actual delay: how long the oldest packet has been waiting, in whole ms. The time is read without
// a lock, so it may be later than the caller's `now`; that case gives 0 rather than a negative
// difference cast to unsigned.
KelUint32 ADelay(KelRateShaperQueue *q, KelTime now) {
    const KelTime oldest = std::atomic_ref<KelTime>(q->oldestTime).load(std::memory_order_relaxed);
    if (now == 0 || oldest == 0 || now < oldest) {
        return 0;
    }
    return static_cast<KelUint32>((now - oldest) / kMs);
}

KelUint32 Threshold(const KelRateShaper *s, KelUint32 category) {
    // Set on another thread (KelRateShaperSetDelayThreshold): read as one word.
    const KelUint32 index = std::min(category, KEL_RATE_SHAPER_NUM_CATEGORIES - 1);
    // The const_cast is needed because atomic_ref is bound to a non-const object here; the value
    // is only loaded.
    KelUint32 &threshold = const_cast<KelUint32 &>(s->config.thresholds[index]);
    return std::atomic_ref<KelUint32>(threshold).load(std::memory_order_relaxed);
}

KelUint32 Measure(KelRateShaperQueue *q, KelUint32 type) {
    switch (type) {
        case KEL_RATE_SHAPER_THRESHOLD_BYTES:
            return q->buffer.len;
        case KEL_RATE_SHAPER_THRESHOLD_FRAMES:
            return q->frames;
        case KEL_RATE_SHAPER_THRESHOLD_FULLNESS:
            // Percentage rounded down: 30 packets in a queue of capacity 120 give 25. A capacity
            // of 0 would divide by zero, hence the test.
            return q->capacity ? QueueSize(q) * 100 / q->capacity : 0;
        default:
            return 0;
    }
}

// Under the NORM queue's mutex.
void EvaluateThresholds(KelRateShaper *s, KelRateShaperQueue *q, bool changeOnly) {
    for (KelRateShaperThreshold &t : s->thresholds) {
        if (!t.callback) {
            continue;
        }
        // Without changeOnly, which Pop uses once the queue is empty, each threshold is reported
        // as not crossed whatever its value, even if that was already its state. With changeOnly,
        // the callback runs only when the state flips.
        const KelBool crossed = changeOnly ? Measure(q, t.type) >= t.value : false;
        if (changeOnly && crossed == t.crossed) {
            continue;
        }
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperThreshLogCategory,
            "%s Threshold notified: type %u, value %u, crossed %u -> %u, changeOnly %u", "", t.type, t.value,
            static_cast<unsigned>(t.crossed), static_cast<unsigned>(crossed), changeOnly ? 1u : 0u);
        t.crossed = crossed;
        t.callback(t.userData, t.type, crossed);
    }
}

// Under the queue's mutex.
bool Pop(KelRateShaper *s, KelRateShaperQueue *q, KelRateShaperPacket *out) {
    // Held across the removal and the updates of frames, oldest and oldestTime, so that others
    // under this mutex see them agree. The buffer's own pop and peek lock the same mutex again, so
    // it has to be re-entrant.
    KelMutexLocker lock(&q->buffer.mutex);
    if (!KelRateShaperPacketBufferPop(&q->buffer, out)) {
        return false;
    }
    KelRateShaperPacket *next = KelRateShaperPacketBufferPeek(&q->buffer);
    if (!next) {
        q->frames = 0;
        q->oldest = q->last = nullptr;
        StoreOldestTime(q, 0);
        if (q->index == KEL_RATE_SHAPER_NORM) {
            EvaluateThresholds(s, q, false);
        }
    } else {
        q->oldest = next;
        StoreOldestTime(q, next->fedTime);
        // Packets of one frame share an RTP timestamp, so a frame is finished once the next packet
        // carries a different one. With timestamps 3000, 3000, 6000 the first pop leaves the count
        // alone and the second lowers it.
        if (next->rtpTimestamp != out->rtpTimestamp && q->frames > 0) {
            --q->frames;
        }
        if (q->index == KEL_RATE_SHAPER_NORM) {
            EvaluateThresholds(s, q, true);
        }
    }
    return true;
}

const char *EraseWord(EraseBy by) {
    switch (by) {
        case EraseBy::SeqNum:
            return "seqNum";
        case EraseBy::SrcId:
            return "SOURCE";
        default:
            return "dropCategory";
    }
}

void QueueStatistics(KelRateShaper *s, KelRateShaperQueue *q, KelTime now) {
    // The trackers are constructed only for queues built with statistics, so they must not be
    // touched otherwise.
    if (!s->config.statisticsEnabled) {
        return;
    }
    const KelUint32 pd = PDelay(s, q->index, s->availBandwidth.load());
    const KelUint32 ad = ADelay(q, now);
    // The trackers share this mutex, which is why the Locked variants are called below.
    KelMutexLocker lock(&q->buffer.mutex);
    const KelUint32 packets = KelRateShaperPacketBufferSize(&q->buffer);
    KelRateTrackerUpdateWithTimeLocked(&q->pDelayTracker, pd, now);
    KelRateTrackerUpdateWithTimeLocked(&q->aDelayTracker, ad, now);
    KelRateTrackerUpdateWithTimeLocked(&q->framesTracker, q->frames, now);
    KelRateTrackerUpdateWithTimeLocked(&q->packetsTracker, packets, now);
    q->maxPDelay = std::max(q->maxPDelay, pd);
    q->maxADelay = std::max(q->maxADelay, ad);
    q->maxPackets = std::max(q->maxPackets, packets);
    q->maxFrames = std::max(q->maxFrames, q->frames);
}

// The run's destruction flag is set: the shaper may be gone.
bool Destroyed(const std::atomic<KelBool> *flag) { return flag && flag->load(); }

void Flush(KelRateShaper *s, KelUint32 queue, const std::atomic<KelBool> *flag) {
    KelMutexLocker lock(&s->flushMutex);
    if (Destroyed(flag)) {
        return;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    KelUint32 count = 0;
    KelRateShaperPacket p;
    // Pop releases the queue's mutex before returning, so the drop callback runs without it,
    // though still under flushMutex. Without a callback the packet is removed and counted all the
    // same.
    while (Pop(s, q, &p)) {
        ++count;
        if (s->dropCallback) {
            s->dropCallback(s->userData, p.packet);
        } else {
            Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%sDrop callback not defined", "");
        }
        if (Destroyed(flag)) {
            return;
        }
    }
    s->dropped += count;
    if (count) {
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperLogCategory, "%s Queue %u has been flushed, %u packets removed", "",
            queue, count);
    }
}

void FlushAll(KelRateShaper *s, const std::atomic<KelBool> *flag) {
    for (KelUint32 i = 0; i < KEL_RATE_SHAPER_NUM_QUEUES; ++i) {
        Flush(s, i, flag);
    }
}

bool AnyQueued(KelRateShaper *s) {
    for (KelRateShaperQueue &q : s->queues) {
        if (QueueSize(&q) > 0) {
            return true;
        }
    }
    return false;
}

void ResetTimer(KelRateShaper *s, KelTime expiry, KelTime now) {
    const KelUint32 most = delayRangeMax.load();
    if (most != 0) {
        // A debugging aid: a random extra wait within the configured range.
        const KelUint32 least = std::min(delayRangeMin.load(), most);
        KelUint32 random = 0;
        KelRandomGetBytes(&random, sizeof random);
        expiry += static_cast<KelTime>(least + random % (most - least + 1)) * kMs;
    }
    s->expiry = expiry;
    KelTimerResetAbsolute(&s->timer, expiry, nullptr);
    // An expiry already past is logged as 0 ms ahead; the timer still gets the real value.
    const KelTime ahead = std::max<KelTime>(expiry - now, 0);
    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperTimerLogCategory, "%s Timer scheduled: %lld.%09ld (%u.%03u ms)", "",
        Secs(expiry), Nanos(expiry), static_cast<unsigned>(ahead / kMs), static_cast<unsigned>(ahead % kMs / kUs));
}

void Report(KelRateShaper *s, KelTime now, KelUint32 bandwidth) {
    KelRateShaperQueue *norm = &s->queues[KEL_RATE_SHAPER_NORM];
    const KelUint32 ad = ADelay(norm, now);
    const KelUint32 rx = KelRateTrackerGetRateWithTime(&s->rx, now);
    const KelUint32 tx = KelRateTrackerGetRateWithTime(&s->tx, now);
    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperLogCategory,
        "%s  NORM packets %3u, p-delay %4u, a-delay %4u\t BR: av %4u, rx %4u, tx %4u  dropLevel %u  burst %u", "",
        QueueSize(norm), PDelay(s, KEL_RATE_SHAPER_NORM, bandwidth), ad, Kbps(bandwidth), Kbps(rx), Kbps(tx),
        s->dropLevel, s->largestBurst);
    // Restarted here, so each report shows the largest burst since the previous one.
    s->largestBurst = 0;
    // The congested flag remembers the last state announced, so a warning is logged once on
    // entering congestion and once on leaving it, not with every report.
    if (ad >= kCongestedDelay && !s->congested) {
        s->congested = true;
        Log(s, KEL_LOG_LEVEL_WARNING, kelRateShaperLogCategory, "%s  Congestion: delay %u ms, BR: av %4u, rx %4u, tx %4u",
            "", ad, Kbps(bandwidth), Kbps(rx), Kbps(tx));
    } else if (ad < kCongestedDelay && s->congested) {
        s->congested = false;
        Log(s, KEL_LOG_LEVEL_WARNING, kelRateShaperLogCategory,
            "%s  Congestion cleared: delay %u ms, BR: av %4u, rx %4u, tx %4u", "", ad, Kbps(bandwidth), Kbps(rx),
            Kbps(tx));
    }
    for (KelUint32 i : {KEL_RATE_SHAPER_HIGH, KEL_RATE_SHAPER_LOW}) {
        KelRateShaperQueue *q = &s->queues[i];
        if (QueueSize(q) > 0) {
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperLogCategory, "%s  %-4s packets %3u, p-delay %4u, a-delay %4u", "",
                kQueueNames[i], QueueSize(q), PDelay(s, i, bandwidth), ADelay(q, now));
        }
    }
}

// The category below the drop level whose drops may lower it further: the
// highest active one under the level, but not below 2.
KelUint32 FallCategory(const KelRateShaper *s) {
    // The drop level must be above kLowestLevel on entry; a level of 0 would wrap. From level 5
    // with category 4 inactive and 3 active the result is 3. If none is active, the loop stops at
    // kLowestLevel without requiring that one to be active.
    KelUint32 k = s->dropLevel - 1;
    while (k > kLowestLevel && !s->activity[k].active) {
        --k;
    }
    return k;
}

}  // namespace kelrateshaper

// ---- packet buffer ----

KelRateShaperPacketBuffer *KelRateShaperPacketBufferConstruct(KelRateShaperPacketBuffer *b, KelUint32 capacity,
                                                              KelAllocator *allocator) {
    b->allocator = allocator;
    // One slot always stays free, since read == write already means empty. With capacity 3 there
    // are 4 slots, and read 0 with write 3 is full.
    b->slots = capacity + 1;
    b->read = b->write = b->len = b->count = 0;
    b->ring = static_cast<KelRateShaperPacket *>(KelAllocatorAllocate(allocator, sizeof(KelRateShaperPacket) * b->slots));
    if (!b->ring) {
        return nullptr;
    }
    if (!KelMutexConstruct(&b->mutex)) {
        KelAllocatorDeallocate(allocator, b->ring, sizeof(KelRateShaperPacket) * b->slots);
        return nullptr;
    }
    return b;
}

// Frees the storage only: packets still queued are not passed to any drop callback, so flush
// beforehand if they need releasing.
void KelRateShaperPacketBufferDestruct(KelRateShaperPacketBuffer *b) {
    KelMutexDestruct(&b->mutex);
    KelAllocatorDeallocate(b->allocator, b->ring, sizeof(KelRateShaperPacket) * b->slots);
    b->ring = nullptr;
}

// Returns the stored copy inside the ring, or null with nothing changed when full. The queue's
// frames, oldest and oldestTime are not updated here. The slot can be overwritten after its packet
// is popped, so the pointer must not be kept beyond that.
KelRateShaperPacket *KelRateShaperPacketBufferPush(KelRateShaperPacketBuffer *b, const KelRateShaperPacket *p) {
    KelMutexLocker lock(&b->mutex);
    const KelUint32 next = (b->write + 1) % b->slots;
    if (next == b->read) {
        return nullptr;
    }
    KelRateShaperPacket *stored = &b->ring[b->write];
    *stored = *p;
    b->write = next;
    StoreBytes(b, b->len + p->nBytes);
    std::atomic_ref<KelUint32>(b->count).store(b->count + 1, std::memory_order_relaxed);
    return stored;
}

KelBool KelRateShaperPacketBufferPop(KelRateShaperPacketBuffer *b, KelRateShaperPacket *out) {
    KelMutexLocker lock(&b->mutex);
    if (b->read == b->write) {
        return false;
    }
    *out = b->ring[b->read];
    // Holds only if nBytes of a stored packet stays as it was when pushed; changing it through the
    // pointer from push or peek would upset the byte total.
    KEL_ASSERT(b->len >= out->nBytes);
    StoreBytes(b, b->len - out->nBytes);
    std::atomic_ref<KelUint32>(b->count).store(b->count - 1, std::memory_order_relaxed);
    b->read = (b->read + 1) % b->slots;
    return true;
}

// The lock ends on return, so a caller that uses the pointer must keep the packet from being
// popped meanwhile, as Pop does by holding the mutex itself.
KelRateShaperPacket *KelRateShaperPacketBufferPeek(KelRateShaperPacketBuffer *b) {
    KelMutexLocker lock(&b->mutex);
    return b->read == b->write ? nullptr : &b->ring[b->read];
}

KelUint32 KelRateShaperPacketBufferSize(KelRateShaperPacketBuffer *b) {
    return std::atomic_ref<KelUint32>(b->count).load(std::memory_order_relaxed);
}

// Unless the caller holds the mutex, the answer may change before it is used; a push still has to
// check its result.
KelBool KelRateShaperPacketBufferIsFull(KelRateShaperPacketBuffer *b) {
    KelMutexLocker lock(&b->mutex);
    return (b->write + 1) % b->slots == b->read;
}

// ---- queue ----

KelRateShaperQueue *KelRateShaperQueueConstruct(KelRateShaperQueue *q, KelUint32 index, KelUint32 capacity,
                                                KelBool statistics, KelAllocator *allocator) {
    // Comes first because the trackers below are given this buffer's mutex.
    if (!KelRateShaperPacketBufferConstruct(&q->buffer, capacity, allocator)) {
        return nullptr;
    }
    q->capacity = capacity;
    q->index = index;
    q->frames = 0;
    q->maxADelay = q->maxPDelay = q->maxPackets = q->maxFrames = 0;
    q->flushRequest = false;
    q->oldest = q->last = nullptr;
    q->oldestTime = 0;
    if (statistics) {
        KelRateTracker *trackers[] = {&q->pDelayTracker, &q->aDelayTracker, &q->framesTracker, &q->packetsTracker};
        for (KelSizeT i = 0; i < 4; ++i) {
            // Updated under the buffer's mutex (QueueStatistics): they run under it too.
            if (!KelRateTrackerConstructWithMutex(trackers[i], kSec, allocator, &q->buffer.mutex)) {
                // Undoes only the trackers already built: a failure at index 2 destroys 1, then 0.
                while (i-- > 0) {
                    KelRateTrackerDestruct(trackers[i]);
                }
                KelRateShaperPacketBufferDestruct(&q->buffer);
                return nullptr;
            }
        }
    }
    return q;
}

// The statistics argument must match the one given at construction, or trackers would be leaked or
// destroyed unbuilt. They go before the buffer, which owns the mutex they use.
void KelRateShaperQueueDestruct(KelRateShaperQueue *q, KelBool statistics) {
    if (statistics) {
        KelRateTrackerDestruct(&q->pDelayTracker);
        KelRateTrackerDestruct(&q->aDelayTracker);
        KelRateTrackerDestruct(&q->framesTracker);
        KelRateTrackerDestruct(&q->packetsTracker);
    }
    KelRateShaperPacketBufferDestruct(&q->buffer);
}
