// The rate shaper: its life cycle, bandwidth and delay settings, thresholds
// and the queue statistics callers read.
#include "Kel/RateShaper/KelRateShaperInternal.h"

#include <atomic>

using namespace kelrateshaper;

// ---- shaper ----

void KelRateShaperConstructDefault(KelRateShaper *s) {
    // Zeroing makes every flag false and every pointer null, which is what the constructed checks
    // further down rely on. It also wipes any earlier description and bandwidth, and would lose
    // the rings and mutexes of a shaper still in use, so it belongs only on raw or destructed
    // memory.
    memset(static_cast<void *>(s), 0, sizeof(*s));
    s->stopped = true;
    s->constructed = false;
    s->dropLevel = kTopLevel;
    s->sourceType = KEL_RATE_SHAPER_SOURCE_ANY;
}

// Builds queues, trackers, timer and mutexes in that order and counts each kind, so that a failure
// at any step undoes exactly what exists. With a capacity of 0 it returns early with constructed
// still false, and the functions that test that flag then do nothing or report zeros.
KelRateShaper *KelRateShaperConstruct(KelRateShaper *s, const KelRateShaperConfig *config,
                                      KelTimerManager *timerManager, void *userData,
                                      KelRateShaperSendCallback sendCallback, KelRateShaperDropCallback dropCallback,
                                      KelAllocator *allocator) {
    KelRateShaperConstructDefault(s);
    s->config = *config;
    s->allocator = allocator;
    s->userData = userData;
    s->sendCallback = sendCallback;
    s->dropCallback = dropCallback;
    snprintf(s->typeText, sizeof s->typeText, "%s", "invalid");
    if (config->capacity == 0) {
        return s;
    }
    const KelBool statistics = config->statisticsEnabled;
    KelUint32 queuesBuilt = 0;
    int trackersBuilt = 0;
    int mutexesBuilt = 0;
    bool timerBuilt = false;
    bool ok = true;
    // The break on failure skips the increment, so the counter holds completed queues only: if
    // queue 1 fails, queuesBuilt is 1 and the undo below destroys queue 0 alone. The tracker and
    // mutex loops count the same way.
    for (; queuesBuilt < KEL_RATE_SHAPER_NUM_QUEUES && ok; ++queuesBuilt) {
        ok = KelRateShaperQueueConstruct(&s->queues[queuesBuilt], queuesBuilt, config->capacity, statistics,
                                         allocator) != nullptr;
        if (!ok) {
            break;
        }
    }
    const struct {
        KelRateTracker *tracker;
        KelTime history;
    } trackers[] = {{&s->rx, 2 * kSec}, {&s->tx, kSec}, {&s->txInst, 60 * kMs}};
    for (; ok && trackersBuilt < 3; ++trackersBuilt) {
        ok = KelRateTrackerConstruct(trackers[trackersBuilt].tracker, trackers[trackersBuilt].history, allocator) !=
             nullptr;
        if (!ok) {
            break;
        }
    }
    if (ok) {
        // The timer keeps the shaper's address as its user data, so the shaper must not be moved
        // or copied once this succeeds.
        ok = KelTimerConstruct(&s->timer, KelRateShaperTimerCallback, s, timerManager) != nullptr;
        timerBuilt = ok;
    }
    KelMutex *mutexes[] = {&s->flushMutex, &s->runMutex, &s->stateMutex};
    for (; ok && mutexesBuilt < 3; ++mutexesBuilt) {
        ok = KelMutexConstruct(mutexes[mutexesBuilt]) != nullptr;
        if (!ok) {
            break;
        }
    }
    if (!ok) {
        // Undoes in reverse order of building. The test sees the old count and the body the
        // decremented one, so 2 built mutexes are destroyed as index 1, then 0. The unsigned
        // queuesBuilt wraps after the last test and must not be used after its loop.
        while (mutexesBuilt-- > 0) {
            KelMutexDestruct(mutexes[mutexesBuilt]);
        }
        if (timerBuilt) {
            KelTimerDestruct(&s->timer);
        }
        while (trackersBuilt-- > 0) {
            KelRateTrackerDestruct(trackers[trackersBuilt].tracker);
        }
        while (queuesBuilt-- > 0) {
            KelRateShaperQueueDestruct(&s->queues[queuesBuilt], statistics);
        }
        Log(s, KEL_LOG_LEVEL_ERROR, kelRateShaperLogCategory, "%s Rate Shaper construction failed", "");
        return nullptr;
    }
    s->constructed = true;
    s->stopped = false;
    s->running = false;
    s->availBandwidth = kDefaultBandwidth;
    // Keeps the divisor at 1 or more when the last configured threshold is 0.
    const KelUint32 base = std::max(config->thresholds[KEL_RATE_SHAPER_NUM_CATEGORIES - 1], 1u);
    for (KelUint32 c = 0; c < KEL_RATE_SHAPER_NUM_CATEGORIES; ++c) {
        // Each threshold becomes a percentage of the last one, rounded to nearest by adding half
        // the base: 200 ms over a base of 300 gives (20000 + 150) / 300 = 67, where plain division
        // would give 66. The 64-bit product keeps large thresholds from overflowing.
        s->percentages[c] = static_cast<KelUint32>(
            (static_cast<KelUint64>(config->thresholds[c]) * 100 + base / 2) / base);
    }
    for (KelUint32 t = 0; t < 3; ++t) {
        // A slot's index equals its type; registering and unregistering both index by type and
        // depend on it.
        s->thresholds[t] = {t, 0, false, nullptr, nullptr};
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperThreshLogCategory, "%s Threshold reset: type %u, value %u, crossed %u",
            "", t, 0u, 0u);
    }
    return s;
}

// The order matters: tell a run in progress to leave, wait for the timer, flush, and only then
// take down the queues and, last, the mutexes. The drop callback and its user data must still be
// usable during this call. A second call returns at once because constructed is cleared.
void KelRateShaperDestruct(KelRateShaper *s) {
    if (!s->constructed) {
        return;
    }
    {
        // The lock ends with this block, before the wait for the timer: keeping it there could
        // deadlock with a run that wants the flush mutex.
        KelMutexLocker lock(&s->flushMutex);
        if (s->destructed) {
            s->destructed->store(true);
        }
        s->stopped = true;
    }
    // Waits for a run on the timer's thread, which leaves at its next check.
    KelTimerDestruct(&s->timer);
    // With the timer gone nothing can send any more, so what is still queued is dropped here,
    // while the rings still exist.
    FlushAll(s, nullptr);
    // Must equal the value used at construction, since it tells whether the queues own trackers to
    // destroy; the config field may therefore not change in between.
    const KelBool statistics = s->config.statisticsEnabled;
    for (KelRateShaperQueue &q : s->queues) {
        KelRateShaperQueueDestruct(&q, statistics);
    }
    KelRateTrackerDestruct(&s->rx);
    KelRateTrackerDestruct(&s->tx);
    KelRateTrackerDestruct(&s->txInst);
    s->constructed = false;
    KelMutexDestruct(&s->flushMutex);
    KelMutexDestruct(&s->runMutex);
    KelMutexDestruct(&s->stateMutex);
}

// Clears the counters, drop state and maxima, then opens the shaper. It neither starts the timer
// nor touches packets left queued by KelRateShaperStop.
void KelRateShaperStart(KelRateShaper *s) {
    if (!s->constructed) {
        return;
    }
    s->dropped = 0;
    {
        // Released before the queue mutexes are taken, so this function never holds the state
        // mutex and a queue mutex together.
        KelMutexLocker lock(&s->stateMutex);
        s->lowerTimer = s->raiseTimer = 0;
        s->dropLevel = kTopLevel;
        for (KelRateShaperCategoryActivity &a : s->activity) {
            a = {0, false};
        }
    }
    for (KelRateShaperQueue &q : s->queues) {
        KelMutexLocker lock(&q.buffer.mutex);
        q.maxADelay = q.maxPDelay = q.maxPackets = q.maxFrames = 0;
    }
    s->stopped = false;
}

// Only changes flags: queued packets stay and the timer is left alone, unlike in
// KelRateShaperShutDown. The drop count restarts at 0, so read it before stopping.
void KelRateShaperStop(KelRateShaper *s) {
    if (!s->constructed || s->stopped) {
        return;
    }
    s->stopped = true;
    s->dropped = 0;
    s->congested = false;
}

// Stops the timer and empties the queues, but keeps everything constructed, so KelRateShaperStart
// can open the shaper again.
void KelRateShaperShutDown(KelRateShaper *s) {
    if (!s->constructed) {
        return;
    }
    s->stopped = true;
    KelTimerStop(&s->timer);
    {
        KelMutexLocker lock(&s->runMutex);
        // The stopped timer will not finish its pending run. Left true, this flag would make a
        // restarted shaper look as if a run were still due, and no new timer start would follow.
        s->running = false;
    }
    FlushAll(s, nullptr);
}

// Only posts a request, so the packets may still be queued on return. KEL_RATE_SHAPER_ALL_QUEUES
// is 3 and fails the range check; to flush all queues, call this for each one.
void KelRateShaperFlushQueue(KelRateShaper *s, KelUint32 queue) {
    if (s->constructed && queue < KEL_RATE_SHAPER_NUM_QUEUES) {
        s->queues[queue].flushRequest = true;
    }
}

// Needs no lock or constructed check, but KelRateShaperConstruct overwrites the value with the
// default, so set it afterwards.
void KelRateShaperSetAvailBandwidth(KelRateShaper *s, KelUint32 bitsPerSecond) { s->availBandwidth = bitsPerSecond; }

KelUint32 KelRateShaperGetAvailBandwidth(const KelRateShaper *s) { return s->availBandwidth.load(); }

// Scales the thresholds so that they keep the proportions they had at construction. Categories 0
// and 1 are skipped, as they are never dropped for delay.
void KelRateShaperSetDelayThreshold(KelRateShaper *s, KelUint32 ms) {
    if (!s->constructed) {
        return;
    }
    KelMutexLocker lock(&s->stateMutex);
    // The packet path reads the thresholds on the senders' threads without
    // this lock (a threshold a packet earlier or later is as good).
    for (KelUint32 c = 2; c < KEL_RATE_SHAPER_NUM_CATEGORIES; ++c) {
        // Works from the stored percentages, not the current thresholds, so rounding does not
        // build up over repeated calls. With 300 ms and 67 percent the threshold becomes 201 ms.
        // The lock orders writers; the atomic store gives unlocked readers a whole value.
        std::atomic_ref<KelUint32>(s->config.thresholds[c]).store(ms * s->percentages[c] / 100,
                                                                  std::memory_order_relaxed);
    }
}

KelUint32 KelRateShaperGetDelayThreshold(const KelRateShaper *s, KelUint32 category) {
    return category < KEL_RATE_SHAPER_NUM_CATEGORIES ? kelrateshaper::Threshold(s, category) : 0;
}

// Resets the level and both its timers together, so that time counted before the reset cannot move
// the fresh level. The drop count and category activity stay, unlike in KelRateShaperStart.
void KelRateShaperResetDropState(KelRateShaper *s) {
    if (!s->constructed) {
        return;
    }
    KelMutexLocker lock(&s->stateMutex);
    s->dropLevel = kTopLevel;
    s->lowerTimer = s->raiseTimer = 0;
}

// Replaces whatever the slot held. The crossed flag starts false even if the queue is already past
// the value, and no callback is made from here.
void KelRateShaperThresholdRegister(KelRateShaper *s, KelUint32 type, KelUint32 value,
                                    KelRateShaperThresholdCallback callback, void *userData) {
    if (!s->constructed || type > KEL_RATE_SHAPER_THRESHOLD_FULLNESS) {
        return;
    }
    // Threshold callbacks run under this same mutex, so a slot cannot change in the middle of one
    // on another thread. As the mutex is recursive, a callback may itself register or unregister.
    KelMutexLocker lock(&s->queues[KEL_RATE_SHAPER_NORM].buffer.mutex);
    s->thresholds[type] = {type, value, false, callback, userData};
    Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperThreshLogCategory, "%s Threshold registered: type %u, value %u", "", type,
        value);
}

// Once this returns, no callback of the removed slot is running on another thread, so its user
// data may be released. A type above KEL_RATE_SHAPER_THRESHOLD_ALL matches no slot.
void KelRateShaperThresholdUnregister(KelRateShaper *s, KelUint32 type) {
    if (!s->constructed) {
        return;
    }
    KelMutexLocker lock(&s->queues[KEL_RATE_SHAPER_NORM].buffer.mutex);
    for (KelUint32 t = 0; t < 3; ++t) {
        if (type == KEL_RATE_SHAPER_THRESHOLD_ALL || type == t) {
            KelRateShaperThreshold &slot = s->thresholds[t];
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperThreshLogCategory,
                "%s Threshold reset: type %u, value %u, crossed %u", "", t, slot.value,
                static_cast<unsigned>(slot.crossed));
            slot = {t, 0, false, nullptr, nullptr};
        }
    }
}

// Compares the NORM queue with the caller's value, not with a registered one, and leaves the
// slots' crossed flags as they are. Reaching the value counts as crossed.
KelBool KelRateShaperThresholdCrossed(KelRateShaper *s, KelUint32 type, KelUint32 value) {
    if (!s->constructed) {
        // An inactive shaper has no mutex to lock and counts as measuring 0, so only a value of 0
        // is crossed.
        return 0 >= value;
    }
    KelRateShaperQueue *q = &s->queues[KEL_RATE_SHAPER_NORM];
    KelMutexLocker lock(&q->buffer.mutex);
    return Measure(q, type) >= value;
}

KelUint32 KelRateShaperGetFullness(KelRateShaper *s, KelUint32 queue, KelUint32 *perMille, KelUint32 *packets,
                                   KelUint32 *bytes) {
    // The constructed flag is set only for a nonzero configured capacity, which the divisions
    // below rely on.
    if (!s->constructed || s->stopped || queue >= KEL_RATE_SHAPER_NUM_QUEUES) {
        return 0;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    // One lock covers the count and the bytes, so the outputs describe the same moment. Both
    // ratios round down: 5 packets of 300 give 16 per mille and 1 percent.
    KelMutexLocker lock(&q->buffer.mutex);
    const KelUint32 n = KelRateShaperPacketBufferSize(&q->buffer);
    if (perMille) {
        *perMille = n * 1000 / q->capacity;
    }
    if (packets) {
        *packets = n;
    }
    if (bytes) {
        *bytes = q->buffer.len;
    }
    return n * 100 / q->capacity;
}

// Also answers while stopped, when KelRateShaperGetFullness reports 0, so it can show what
// KelRateShaperStop left behind.
KelUint32 KelRateShaperGetPacketCnt(KelRateShaper *s, KelUint32 queue) {
    if (!s->constructed || queue >= KEL_RATE_SHAPER_NUM_QUEUES) {
        return 0;
    }
    return QueueSize(&s->queues[queue]);
}

KelUint32 KelRateShaperGetDelay(KelRateShaper *s, KelUint32 queue, KelUint32 kind, KelUint32 statistic, KelTime time) {
    if (!s->constructed || s->stopped || queue >= KEL_RATE_SHAPER_NUM_QUEUES || kind > KEL_RATE_SHAPER_ADELAY) {
        return 0;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    // Returns before the tracker is updated: an empty queue adds no zero samples to the history,
    // and reads as 0 for every statistic, the maximum ever included.
    if (q->capacity == 0 || QueueSize(q) == 0) {
        return 0;
    }
    const KelUint32 value =
        kind == KEL_RATE_SHAPER_PDELAY ? PDelay(s, queue, s->availBandwidth.load()) : ADelay(q, time);
    // Without statistics there is no history to consult, so the current value is returned
    // whichever statistic was asked for.
    if (!s->config.statisticsEnabled) {
        return value;
    }
    KelRateTracker *tracker = kind == KEL_RATE_SHAPER_PDELAY ? &q->pDelayTracker : &q->aDelayTracker;
    // Each query adds its own sample before reading, so the average and maximum depend on how
    // often callers ask.
    KelRateTrackerUpdateWithTime(tracker, value, time);
    switch (statistic) {
        case KEL_RATE_SHAPER_STAT_AVERAGE:
            return KelRateTrackerGetAverage(tracker, time);
        case KEL_RATE_SHAPER_STAT_MAX:
            return KelRateTrackerGetMax(tracker, time);
        case KEL_RATE_SHAPER_STAT_MAX_EVER: {
            KelMutexLocker lock(&q->buffer.mutex);
            return kind == KEL_RATE_SHAPER_PDELAY ? q->maxPDelay : q->maxADelay;
        }
        default:
            return value;
    }
}

void KelRateShaperGetSts(KelRateShaper *s, KelUint32 queue, KelUint32 kind, KelUint32 statistic, KelUint32 *delay,
                         KelUint32 *packets, KelUint32 *dropped, KelUint32 *dropLevel) {
    *dropped = s->dropped.load();
    *delay = 0;
    *packets = 0;
    // The state mutex exists only while the shaper is constructed; otherwise the level is read
    // without it. The drop count and level are thus reported even when the delay and packet
    // outputs stay 0.
    if (s->constructed) {
        KelMutexLocker lock(&s->stateMutex);
        *dropLevel = s->dropLevel;
    } else {
        *dropLevel = s->dropLevel;
    }
    if (!s->constructed || s->stopped || queue >= KEL_RATE_SHAPER_NUM_QUEUES || !s->config.statisticsEnabled) {
        return;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    if (QueueSize(q) == 0) {
        return;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    const KelUint32 bandwidth = s->availBandwidth.load();
    KelRateTracker *tracker = nullptr;
    KelUint32 value = 0;
    // With a bandwidth of 0 no p-delay can be predicted, so the tracker stays null and the delay
    // is reported as 0 while the packet figures are still filled in. An unknown kind ends the same
    // way.
    if (kind == KEL_RATE_SHAPER_PDELAY && bandwidth != 0) {
        tracker = &q->pDelayTracker;
        value = PDelay(s, queue, bandwidth);
    } else if (kind == KEL_RATE_SHAPER_ADELAY) {
        tracker = &q->aDelayTracker;
        value = ADelay(q, now);
    }
    // Taken after the delay was computed, so delay and packet count may be a moment apart; the
    // count, frames and maxima below are consistent with each other.
    KelMutexLocker lock(&q->buffer.mutex);
    const KelUint32 count = KelRateShaperPacketBufferSize(&q->buffer);
    if (tracker) {
        KelRateTrackerUpdateWithTimeLocked(tracker, value, now);
    }
    KelRateTrackerUpdateWithTimeLocked(&q->framesTracker, q->frames, now);
    KelRateTrackerUpdateWithTimeLocked(&q->packetsTracker, count, now);
    switch (statistic) {
        case KEL_RATE_SHAPER_STAT_CURRENT:
            *delay = value;
            *packets = count;
            break;
        case KEL_RATE_SHAPER_STAT_AVERAGE:
            *delay = tracker ? KelRateTrackerGetAverage(tracker, now) : 0;
            *packets = KelRateTrackerGetAverage(&q->packetsTracker, now);
            break;
        case KEL_RATE_SHAPER_STAT_MAX:
            *delay = tracker ? KelRateTrackerGetMax(tracker, now) : 0;
            *packets = KelRateTrackerGetMax(&q->packetsTracker, now);
            break;
        case KEL_RATE_SHAPER_STAT_MAX_EVER:
            *delay = tracker ? (kind == KEL_RATE_SHAPER_PDELAY ? q->maxPDelay : q->maxADelay) : 0;
            *packets = q->maxPackets;
            break;
        default:
            *packets = count;
            break;
    }
}

KelUint32 KelRateShaperRemoveSourcePackets(KelRateShaper *s, KelUint32 queue, KelUint32 sourceId,
                                           KelUint32 protectedTimestamp, KelUint16 sequenceNumber,
                                           KelUint32 dropCategory) {
    if (!s->constructed || s->stopped) {
        return 0;
    }
    // The given category itself is kept and only higher ones are erased: a dropCategory of 1 makes
    // 2 the lowest erased, so 0 and 1 stay.
    const KelUint8 lowest = static_cast<KelUint8>(dropCategory + 1);
    auto match = [=](const KelRateShaperPacket &p) {
        if (p.sourceId != sourceId || p.category < lowest) {
            return false;
        }
        // Without a protected frame the sequence number plays no part. With one, the signed 16-bit
        // distance handles wrap-around: against 5, packet 65534 is at -7 and counts as older,
        // while packet 10 is at +5 and stays.
        if (protectedTimestamp == 0) {
            return true;
        }
        // Older packets of other frames only: the protected frame and
        // everything from the given sequence number on stay.
        return p.rtpTimestamp != protectedTimestamp &&
               static_cast<KelInt16>(static_cast<KelUint16>(p.sequenceNumber - sequenceNumber)) < 0;
    };
    const KelUint32 bandwidth = s->availBandwidth.load();
    KelUint32 total = 0;
    // A queue number above KEL_RATE_SHAPER_ALL_QUEUES matches nothing, and the result is 0.
    for (KelUint32 i = 0; i < KEL_RATE_SHAPER_NUM_QUEUES; ++i) {
        if (queue != KEL_RATE_SHAPER_ALL_QUEUES && queue != i) {
            continue;
        }
        KelRateShaperQueue *q = &s->queues[i];
        const KelUint32 sizeBefore = QueueBytes(q);
        const KelUint32 pdBefore = PDelay(s, i, bandwidth);
        const KelUint32 n = Erase(s, q, EraseBy::SrcId, match, nullptr);
        if (n) {
            Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperCleanLogCategory,
                "%s %u packets (src %u) removed from queue %u. Protected: rtpTs %u, dropCat %u, seqNum %u. Size: %u "
                "-> %u, p-delay: %u -> %u",
                "", n, sourceId, i, protectedTimestamp, dropCategory, sequenceNumber, sizeBefore, QueueBytes(q),
                pdBefore, PDelay(s, i, bandwidth));
        }
        total += n;
    }
    return total;
}

// Erases every packet in the queue with this number, whatever its source, and keeps no copy. A
// caller replacing a packet must therefore call this before feeding the new one. It also works
// while stopped.
void KelRateShaperRemoveDuplicateSequenceNum(KelRateShaper *s, KelUint32 queue, KelUint16 sequenceNumber) {
    if (!s->constructed || queue >= KEL_RATE_SHAPER_NUM_QUEUES) {
        return;
    }
    KelRateShaperQueue *q = &s->queues[queue];
    const KelUint32 bandwidth = s->availBandwidth.load();
    const KelUint32 sizeBefore = QueueBytes(q);
    const KelUint32 pdBefore = PDelay(s, queue, bandwidth);
    KelUint32 bytes = 0;
    const KelUint32 n = Erase(
        s, q, EraseBy::SeqNum, [sequenceNumber](const KelRateShaperPacket &p) { return p.sequenceNumber == sequenceNumber; },
        &bytes);
    if (n) {
        Log(s, KEL_LOG_LEVEL_DEBUG, kelRateShaperCleanLogCategory,
            "%s: %u duplicated seq# %u removed from queue %u. Removed size: %u. Size: %u --> %u, p-delay: %u --> %u", "",
            n, sequenceNumber, queue, bytes, sizeBefore, QueueBytes(q), pdBefore, PDelay(s, queue, bandwidth));
    }
}

void KelRateShaperSetDescription(KelRateShaper *s, const char *name, KelUint32 sourceType) {
    const char *type = sourceType == KEL_RATE_SHAPER_SOURCE_VIDEO  ? "[Video]"
                       : sourceType == KEL_RATE_SHAPER_SOURCE_DATA ? "[Data ]"
                                                                   : "[Unsupported]";
    snprintf(s->typeText, sizeof s->typeText, "%s", type);
    s->sourceType = sourceType;
    // Cuts the name to 63 characters. The longest description is then 13 + 1 + 63 + 3 = 80
    // characters, which fits its buffer. A null name is treated as empty.
    snprintf(s->name, sizeof s->name, "%s", name ? name : "");
    if (s->name[0] != '\0') {
        snprintf(s->description, sizeof s->description, "%s %s : ", s->typeText, s->name);
    } else {
        snprintf(s->description, sizeof s->description, "%s", s->typeText);
    }
    s->hasDescription = true;
}

// Points into the shaper itself: the text changes with the next KelRateShaperSetDescription, which
// takes no lock, and is gone with the shaper.
const char *KelRateShaperGetDescription(const KelRateShaper *s) { return s->description; }

KelBool KelRateShaperHasDescription(const KelRateShaper *s) { return s->hasDescription; }
