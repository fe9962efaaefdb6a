/*
 * Keeps a shaper and a row of rate trackers for each source slot and routes every call by slot
 * number. Shaper calls pass through Present, which logs and refuses an absent slot; the accounting
 * calls pass through TrackerFor, which may fall back to the overall tracker, and are cut off by
 * the stopped flag. Construction marks a slot present only once all its parts exist, and the other
 * functions rely on that mark before touching slot storage. Construction must therefore succeed
 * before any other call, and destruction comes last.
 */
#include "Kel/RateShaper/KelBandwidthManager.h"

#include "Kel/Os/KelLog.h"

namespace {

// KelTime counts nanoseconds, so this is the 1 s span given to every tracker.
constexpr KelTime kSec = 1000000000;

// The slot's record when it holds a shaper and trackers; absent slots
// refuse with a log line instead of reaching storage that was never built.
KelBandwidthManagerSource *Present(KelBandwidthManager *m, KelUint32 source) {
    // The range test must come first: it keeps the index inside the array. The value that means
    // all sources equals the array size, so it is refused here too, and functions that accept it
    // have to handle it before calling Present.
    if (source < KEL_BANDWIDTH_MANAGER_NUM_SOURCES && m->sources[source].present) {
        return &m->sources[source];
    }
    KEL_LOG_ERROR(kelRateShaperLogCategory, "Bandwidth manager has no source %u", source);
    return nullptr;
}

// The trackers argument is how many were built, not the last index, so a half-built slot can be
// undone as well: with 3, trackers 2, 1 and 0 go, then the shaper. The shaper must already be
// built. Clearing present at the end makes later calls refuse the slot.
void DestroySource(KelBandwidthManagerSource *s, KelUint32 trackers) {
    while (trackers-- > 0) {
        KelRateTrackerDestruct(&s->trackers[trackers]);
    }
    KelRateShaperDestruct(&s->shaper);
    s->present = false;
}

// The overall tracker takes what names no slot or category.
KelRateTracker *TrackerFor(KelBandwidthManager *m, KelUint32 source, KelUint32 category) {
    // This test comes before the presence test, so a bad category wins over an absent slot. Source
    // 7 with category 2 and source 3 with category 9 both reach the overall tracker, while source
    // 3 with category 2 gives null. Unlike Present, nothing is logged.
    if (source >= KEL_BANDWIDTH_MANAGER_NUM_SOURCES || category >= KEL_BANDWIDTH_MANAGER_NUM_CATEGORIES) {
        return &m->overall;
    }
    if (!m->sources[source].present) {
        return nullptr;
    }
    return &m->sources[source].trackers[category];
}

}  // namespace

KelBandwidthManager *KelBandwidthManagerConstruct(KelBandwidthManager *m, KelAllocator *allocator,
                                                  KelTimerManager *timerManager, void *userData,
                                                  KelRateShaperSendCallback sendCallback,
                                                  KelRateShaperDropCallback dropCallback,
                                                  const KelRateShaperConfig *configs) {
    // The marks are cleared in all five slots before anything can fail. Slots 3 and 4 are never
    // built below, so this is the value they keep.
    for (KelBandwidthManagerSource &s : m->sources) {
        s.present = false;
    }
    m->lastReallocTime = 0;
    m->stopped = false;
    if (!KelRateTrackerConstruct(&m->overall, kSec, allocator)) {
        return nullptr;
    }
    for (KelUint32 i = 0; i < KEL_BANDWIDTH_MANAGER_PRESENT_SOURCES; ++i) {
        KelBandwidthManagerSource *s = &m->sources[i];
        s->index = i;
        const bool shaperBuilt = KelRateShaperConstruct(&s->shaper, &configs[i], timerManager, userData,
                                                        sendCallback, dropCallback, allocator) != nullptr;
        bool ok = shaperBuilt;
        // A slot configured with capacity 0 gets its shaper and trackers like the others but no
        // description here; KelBandwidthManagerSetDescription can still give it one.
        if (ok && configs[i].capacity != 0) {
            KelRateShaperSetDescription(&s->shaper, "", i);
        }
        // Counts finished trackers only. The break skips the increment, so if tracker 4 fails,
        // built stays 4 and the cleanup destroys trackers 3 to 0.
        KelUint32 built = 0;
        for (; ok && built < KEL_BANDWIDTH_MANAGER_NUM_CATEGORIES; ++built) {
            ok = KelRateTrackerConstruct(&s->trackers[built], kSec, allocator) != nullptr;
            if (!ok) {
                break;
            }
        }
        if (!ok) {
            // When the shaper itself failed, no tracker was tried, so this slot has nothing to
            // undo.
            if (shaperBuilt) {
                DestroySource(s, built);
            }
            // Undoes the earlier slots, newest first: a failure in slot 2 destroys slots 1 and 0.
            // Reusing the loop counter is fine because the function returns right after.
            while (i-- > 0) {
                DestroySource(&m->sources[i], KEL_BANDWIDTH_MANAGER_NUM_CATEGORIES);
            }
            KelRateTrackerDestruct(&m->overall);
            return nullptr;
        }
        // Set last, so Present and TrackerFor cannot hand out a slot that is only partly built.
        s->present = true;
    }
    return m;
}

// The slots are guarded by their present marks, but the overall tracker has no such mark, so this
// must run once per successful construction. After a failed construction it must not run, since
// everything was already undone there.
void KelBandwidthManagerDestruct(KelBandwidthManager *m) {
    KelRateTrackerDestruct(&m->overall);
    for (KelBandwidthManagerSource &s : m->sources) {
        if (s.present) {
            DestroySource(&s, KEL_BANDWIDTH_MANAGER_NUM_CATEGORIES);
        }
    }
}

// Stopping a single slot leaves the stopped flag alone, so bit-rate accounting goes on for all
// slots, that one included.
KelBool KelBandwidthManagerStopSource(KelBandwidthManager *m, KelUint32 source) {
    if (source == KEL_BANDWIDTH_MANAGER_ALL_SOURCES) {
        for (KelBandwidthManagerSource &s : m->sources) {
            if (s.present) {
                KelRateShaperStop(&s.shaper);
            }
        }
        m->stopped = true;
        return true;
    }
    KelBandwidthManagerSource *s = Present(m, source);
    // The comma expression runs the shaper call and then yields true, so the result only says that
    // the slot exists. The start, shut-down and setter functions below use the same form.
    return s ? (KelRateShaperStop(&s->shaper), true) : false;
}

KelBool KelBandwidthManagerShutDownSource(KelBandwidthManager *m, KelUint32 source) {
    if (source == KEL_BANDWIDTH_MANAGER_ALL_SOURCES) {
        // The flag goes up before the loop, so accounting calls that begin while the shapers are
        // shutting down are already refused. KelBandwidthManagerStopSource raises it after its
        // loop instead.
        m->stopped = true;
        for (KelBandwidthManagerSource &s : m->sources) {
            if (s.present) {
                KelRateShaperShutDown(&s.shaper);
            }
        }
        return true;
    }
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? (KelRateShaperShutDown(&s->shaper), true) : false;
}

KelBool KelBandwidthManagerStartSource(KelBandwidthManager *m, KelUint32 source) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? (KelRateShaperStart(&s->shaper), true) : false;
}

KelBool KelBandwidthManagerSend(KelBandwidthManager *m, KelUint32 source, void *packet, KelUint32 length,
                                KelUint32 rtpTimestamp, KelUint16 sequenceNumber, KelUint32 priority,
                                KelUint32 category, KelUint32 sourceId) {
    KelBandwidthManagerSource *s = Present(m, source);
    // False means either an absent slot or a refusal by the shaper; only the first leaves a log
    // line from Present.
    return s && KelRateShaperFeedPacket(&s->shaper, packet, length, rtpTimestamp, sequenceNumber, priority, category,
                                        sourceId);
}

KelUint32 KelBandwidthManagerGetAvailBandwidth(KelBandwidthManager *m, KelUint32 source) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? KelRateShaperGetAvailBandwidth(&s->shaper) : 0;
}

KelBool KelBandwidthManagerSetAvailBandwidth(KelBandwidthManager *m, KelUint32 source, KelUint32 bitsPerSecond) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? (KelRateShaperSetAvailBandwidth(&s->shaper, bitsPerSecond), true) : false;
}

// An amount is dropped without a log line when the manager is stopped or the slot is absent. The
// flag is read once, so a call that has passed the check still completes its update.
void KelBandwidthManagerUpdateBitRate(KelBandwidthManager *m, KelUint32 source, KelUint32 category, KelUint32 amount,
                                      KelTime time) {
    if (m->stopped) {
        return;
    }
    if (KelRateTracker *t = TrackerFor(m, source, category)) {
        KelRateTrackerUpdateWithTime(t, amount, time);
    }
}

KelUint32 KelBandwidthManagerGetBitRate(KelBandwidthManager *m, KelUint32 source, KelUint32 category, KelTime time) {
    // A stopped manager reads as 0 whatever the tracker still holds, because the tracker is not
    // consulted at all.
    KelRateTracker *t = m->stopped ? nullptr : TrackerFor(m, source, category);
    return t ? KelRateTrackerGetRateWithTime(t, time) : 0;
}

KelUint32 KelBandwidthManagerGetMax(KelBandwidthManager *m, KelUint32 source, KelUint32 category, KelTime time) {
    KelRateTracker *t = m->stopped ? nullptr : TrackerFor(m, source, category);
    return t ? KelRateTrackerGetMax(t, time) : 0;
}

// The pointer leads into the manager's own storage, so it must not outlive the manager. A later
// stop does not take it back: updates made directly through it bypass the stopped flag.
KelRateTracker *KelBandwidthManagerGetBitRateTracker(KelBandwidthManager *m, KelUint32 source, KelUint32 category) {
    return m->stopped ? nullptr : TrackerFor(m, source, category);
}

// Differs from KelBandwidthManagerGetBitRateTracker in three ways: it ignores the stopped flag, it
// never falls back to the overall tracker, and it logs an absent slot. A category of 9 or more
// gives null.
KelRateTracker *KelBandwidthManagerGetRateTracker(KelBandwidthManager *m, KelUint32 source, KelUint32 category) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s && category < KEL_BANDWIDTH_MANAGER_NUM_CATEGORIES ? &s->trackers[category] : nullptr;
}

KelUint32 KelBandwidthManagerGetLeakyBucketFullness(KelBandwidthManager *m, KelUint32 source, KelUint32 queue,
                                                    KelUint32 *perMille, KelUint32 *packets, KelUint32 *bytes) {
    KelBandwidthManagerSource *s = Present(m, source);
    // For an absent slot the three outputs are not written, so callers should not read them
    // without having set them first.
    return s ? KelRateShaperGetFullness(&s->shaper, queue, perMille, packets, bytes) : 0;
}

KelUint32 KelBandwidthManagerGetLeakyBucketDelay(KelBandwidthManager *m, KelUint32 source, KelUint32 queue,
                                                 KelUint32 kind, KelUint32 statistic, KelTime time) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? KelRateShaperGetDelay(&s->shaper, queue, kind, statistic, time) : 0;
}

KelBool KelBandwidthManagerGetLeakyBucketSts(KelBandwidthManager *m, KelUint32 source, KelUint32 queue, KelUint32 kind,
                                             KelUint32 statistic, KelUint32 *delay, KelUint32 *packets,
                                             KelUint32 *dropped, KelUint32 *dropLevel) {
    // On false none of the four outputs has been touched.
    KelBandwidthManagerSource *s = Present(m, source);
    if (!s) {
        return false;
    }
    KelRateShaperGetSts(&s->shaper, queue, kind, statistic, delay, packets, dropped, dropLevel);
    return true;
}

KelUint32 KelBandwidthManagerRemoveSourceFromLeakyBucket(KelBandwidthManager *m, KelUint32 source, KelUint32 sourceId,
                                                         KelUint32 protectedTimestamp, KelUint16 sequenceNumber) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? KelRateShaperRemoveSourcePackets(&s->shaper, KEL_RATE_SHAPER_ALL_QUEUES, sourceId, protectedTimestamp,
                                                sequenceNumber, 0)
             : 0;
}

KelBool KelBandwidthManagerRegisterLeakyBucketThreshold(KelBandwidthManager *m, KelUint32 source, KelUint32 type,
                                                        KelUint32 value, KelRateShaperThresholdCallback callback,
                                                        void *userData) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? (KelRateShaperThresholdRegister(&s->shaper, type, value, callback, userData), true) : false;
}

KelBool KelBandwidthManagerUnregisterLeakyBucketThreshold(KelBandwidthManager *m, KelUint32 source, KelUint32 type) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? (KelRateShaperThresholdUnregister(&s->shaper, type), true) : false;
}

// Hands out the slot's shaper itself, valid only as long as the manager is.
KelRateShaper *KelBandwidthManagerGetRateShaper(KelBandwidthManager *m, KelUint32 source) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? &s->shaper : nullptr;
}

const char *KelBandwidthManagerGetDescription(KelBandwidthManager *m, KelUint32 source) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? KelRateShaperGetDescription(&s->shaper) : nullptr;
}

KelBool KelBandwidthManagerSetDescription(KelBandwidthManager *m, const char *name, KelUint32 source) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s ? (KelRateShaperSetDescription(&s->shaper, name, source), true) : false;
}

KelBool KelBandwidthManagerHasDescription(KelBandwidthManager *m, KelUint32 source) {
    KelBandwidthManagerSource *s = Present(m, source);
    return s && KelRateShaperHasDescription(&s->shaper);
}

// The manager only stores this time and acts on it nowhere; it is 0 until first set. Being atomic,
// it can be read and written from different threads without a lock.
KelTime KelBandwidthManagerGetLastReallocTime(const KelBandwidthManager *m) { return m->lastReallocTime.load(); }
void KelBandwidthManagerSetLastReallocTime(KelBandwidthManager *m, KelTime time) { m->lastReallocTime = time; }
