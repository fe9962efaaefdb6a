/*
 * Add, has and find follow one path: lock the mutex, run the rate-limited clean-up, then scan the
 * entries of one key for the frame identifier. Age is judged against the time the caller passes
 * in, so callers need to take it from one steadily advancing clock. Because of the clean-up, a
 * query can erase entries just as an add can. Construction and copying share one builder, and
 * assignment is a destruction followed by a copy.
 */
#include "Kel/MediaPayload/KelFrameHistoryTracker.h"

#include "Kel/MediaPayload/KelFrameRateTracker.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelPoolAllocator.h"

namespace {

using Map = KelUnordered_KelFrameKey__KelMediaFrameInfo;
using Iterator = KelUnordered_KelFrameKey__KelMediaFrameInfoIterator;
using Entry = KelPair_KelFrameKey__KelMediaFrameInfo;

// The key is its own hash, so all frames of one key hash alike whatever their identifiers.
KelUint32 HashKey(const KelFrameKey *key) { return *key; }

unsigned long Ul(KelUint32 v) { return static_cast<unsigned long>(v); }

// Pool, map and mutex, with both times 0; each failure logs its step and
// undoes the ones before.
KelFrameHistoryTracker *Build(KelFrameHistoryTracker *t, KelAllocator *allocator) {
    t->allocator = allocator;
    t->lastCleanUpTime = 0;
    t->oldestTime = 0;
    const KelSizeT nodeSize = sizeof(KelListNode<Entry>);
    if (!KelPoolAllocatorConstruct(&t->pool, allocator, allocator, nodeSize, kelFrameHistoryTrackerNodesPerPage)) {
        KEL_LOG_ERROR(kelFrameTrackerLogCategory, "Pool Allocator construction failed for Frame Track buffer");
        return nullptr;
    }
    // The map is handed the address of the pool inside t, so the pool has to be made first and
    // must stay in place until the map is destructed.
    if (!KelUnorderedConstruct(&t->frames, HashKey, 1, allocator, &t->pool)) {
        KEL_LOG_ERROR(kelFrameTrackerLogCategory, "Map construction failed for Frame Track buffer ");
        KelPoolAllocatorDestruct(&t->pool);
        return nullptr;
    }
    if (!KelMutexConstruct(&t->mutex)) {
        KEL_LOG_ERROR(kelFrameTrackerLogCategory, "Mutex construction failed for Frame Track buffer ");
        KelUnorderedDestruct(&t->frames);
        KelPoolAllocatorDestruct(&t->pool);
        return nullptr;
    }
    return t;
}

// Drops the frames older than the keep time, at most once a clean-up period.
void CleanUp(KelFrameHistoryTracker *t, KelTime time) {
    // The walk visits each entry, so a call less than a second after the last walk skips it: after
    // a walk at 10.0 s, a call at 10.9 s returns here and one at 11.0 s walks. Lookup does not
    // check ages, so an entry a little past the keep time can still be found between walks.
    if (time - t->lastCleanUpTime < kelFrameHistoryTrackerCleanUpPeriod) {
        return;
    }
    // Starts at the current time and is lowered by the entries that stay; with none left it
    // remains the current time.
    t->oldestTime = time;
    Iterator it = KelUnorderedBegin(&t->frames);
    while (it.node != KelUnorderedEnd(&t->frames).node) {
        const KelMediaFrameInfo *info = &KelListIteratorContentOf<Entry>(it)->second;
        // The comparison is strict: an entry exactly 2.5 s old stays.
        if (time - info->time > kelFrameHistoryTrackerKeepTime) {
            KEL_LOG_DEBUG(kelFrameTrackerLogCategory, "Removing outdated frame %lu:%lu from Frame tracker",
                          Ul(info->key), Ul(info->frameId));
            // Erasing yields the iterator to go on from, so the increment below must be skipped or
            // an entry would go unexamined. info points into the erased entry and is not used
            // after this.
            it = KelUnorderedErase(&t->frames, it);
            continue;
        }
        if (info->time < t->oldestTime) {
            t->oldestTime = info->time;
        }
        KelListIteratorIncrement<Entry>(&it);
    }
    t->lastCleanUpTime = time;
}

// The entry of (key, frameId), or null.
KelMediaFrameInfo *Lookup(KelFrameHistoryTracker *t, KelFrameKey key, KelUint32 frameId) {
    // Only the entries of this key are scanned, so the cost grows with the frames held for one
    // stream. The callers hold the mutex, and the result points into the map itself.
    const KelPair<Iterator, Iterator> range = KelUnorderedEqualRange(&t->frames, &key);
    for (Iterator it = range.first; it.node != range.second.node; KelListIteratorIncrement<Entry>(&it)) {
        KelMediaFrameInfo *info = &KelListIteratorContentOf<Entry>(it)->second;
        if (info->frameId == frameId) {
            return info;
        }
    }
    return nullptr;
}

}  // namespace

KelFrameHistoryTracker *KelFrameHistoryTrackerConstruct(KelFrameHistoryTracker *t, KelAllocator *allocator) {
    return Build(t, allocator);
}

KelFrameHistoryTracker *KelFrameHistoryTrackerConstructCopy(KelFrameHistoryTracker *t,
                                                            const KelFrameHistoryTracker *other) {
    if (!Build(t, other->allocator)) {
        return nullptr;
    }
    // Locking changes the mutex, hence the cast. The lock keeps adds and clean-ups on the source
    // out while its times and entries are read, so the two belong together.
    auto *source = const_cast<KelFrameHistoryTracker *>(other);
    KelMutexLocker lock(&source->mutex);
    t->lastCleanUpTime = other->lastCleanUpTime;
    t->oldestTime = other->oldestTime;
    KelBool copied = true;
    if (!KelUnorderedEmpty(&t->frames)) {
        KEL_LOG_ERROR(kelFrameTrackerLogCategory, "Frame Track map is not empty");
        copied = false;
    }
    for (auto it = KelUnorderedBeginConst(&other->frames); copied && it.node != KelUnorderedEndConst(&other->frames).node;
         KelListConstIteratorIncrement<Entry>(&it)) {
        if (!KelUnorderedInsertDuplicate(&t->frames, KelListConstIteratorContentOf<Entry>(it)).node) {
            KEL_LOG_ERROR(kelFrameTrackerLogCategory, "Media Frame Track buffer entry insertion failed");
            copied = false;
        }
    }
    if (!copied) {
        KEL_LOG_ERROR(kelFrameTrackerLogCategory, "Map copy failed for Frame Track buffer ");
        // Also releases the entries copied so far; the source is left as it was, and its lock ends
        // on return.
        KelFrameHistoryTrackerDestruct(t);
        return nullptr;
    }
    return t;
}

KelFrameHistoryTracker *KelFrameHistoryTrackerAssign(KelFrameHistoryTracker *t, const KelFrameHistoryTracker *other) {
    // Without this check the destruction below would destroy the very entries about to be copied.
    if (t == other) {
        return t;
    }
    KelFrameHistoryTrackerDestruct(t);
    return KelFrameHistoryTrackerConstructCopy(t, other);
}

void KelFrameHistoryTrackerDestruct(KelFrameHistoryTracker *t) {
    // The map goes before the pool because its nodes live in the pool's pages.
    KelUnorderedDestruct(&t->frames);
    KelPoolAllocatorDestruct(&t->pool);
    KelMutexDestruct(&t->mutex);
}

KelBool KelFrameHistoryTrackerAddFrame(KelFrameHistoryTracker *t, KelFrameKey key, KelUint32 frameId,
                                       const KelMediaFrameValue *value, KelTime time) {
    KelMutexLocker lock(&t->mutex);
    CleanUp(t, time);
    // A repeated add does not refresh the recording time: a frame added at 10 s and again at 12 s
    // still ages from 10 s. The clean-up has run by now, so a frame it just dropped is recorded
    // afresh.
    if (Lookup(t, key, frameId)) {
        KEL_LOG_DEBUG(kelFrameTrackerLogCategory, "frame %lu:%lu already in Frame tracker, not added", Ul(key),
                      Ul(frameId));
        return true;
    }
    // The key is stored twice, as the map's key and inside the record, where the clean-up's log
    // line reads it.
    const Entry entry = {key, {key, time, frameId, *value}};
    if (!KelUnorderedInsertDuplicate(&t->frames, &entry).node) {
        KEL_LOG_ERROR(kelFrameTrackerLogCategory, "Media Frame Track buffer entry insertion failed");
        KEL_LOG_ERROR(kelFrameTrackerLogCategory, "Failed to add frame to Frame Track buffer");
        return false;
    }
    KEL_LOG_DEBUG(kelFrameTrackerLogCategory, "frame %lu:%lu added to Frame tracker", Ul(key), Ul(frameId));
    return true;
}

KelBool KelFrameHistoryTrackerHasFrame(KelFrameHistoryTracker *t, KelFrameKey key, KelUint32 frameId,
                                       KelMediaFrameValue *valueOut, KelTime time) {
    KelMutexLocker lock(&t->mutex);
    CleanUp(t, time);
    const KelMediaFrameInfo *info = Lookup(t, key, frameId);
    if (!info) {
        KEL_LOG_DEBUG(kelFrameTrackerLogCategory, "frame %lu:%lu NOT found if the Frame history tracker", Ul(key),
                      Ul(frameId));
        return false;
    }
    KEL_LOG_DEBUG(kelFrameTrackerLogCategory, "frame %lu:%lu found if the Frame history tracker", Ul(key),
                  Ul(frameId));
    // The value is copied while the lock is held. When the frame is not held, valueOut is left
    // unwritten.
    if (valueOut) {
        *valueOut = info->value;
    }
    return true;
}

KelBool KelFrameHistoryTrackerFindFrame(KelFrameHistoryTracker *t, KelFrameKey key, KelUint32 frameId,
                                        KelMediaFrameInfo **infoOut, KelTime time) {
    // infoOut must not be null: it is written on both outcomes. The caller gets the map's own
    // record instead of a copy, and the lock ends with this call.
    KelMutexLocker lock(&t->mutex);
    CleanUp(t, time);
    *infoOut = Lookup(t, key, frameId);
    return *infoOut != nullptr;
}
