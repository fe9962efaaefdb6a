// Remembers, for 2.5 seconds, which frames were handled: entries are keyed by
// a 32-bit frame key (a stream), each with its frame identifier and a small
// value of the caller's (KelMediaFrameInfo). Every add, has and find first
// drops the entries older than 2.5 s, at most once a second, so the map holds
// a few seconds of frames however long the tracker lives.
//
// The map's nodes come from a pool allocator over the caller's allocator, 200
// at a time. Add, has and find lock the tracker's own recursive mutex;
// construction, copy, assignment and destruction are the owner's to
// serialise. Times are monotonic KelTime nanoseconds.
#ifndef KEL_MEDIAPAYLOAD_KELFRAMEHISTORYTRACKER_H
#define KEL_MEDIAPAYLOAD_KELFRAMEHISTORYTRACKER_H

#include "Kel/MediaPayload/KelMediaFrameInfo.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelUnordered.h"

using KelFrameKey = KelUint32;
KEL_UNORDERED_INSTANCE(KelFrameKey, KelMediaFrameInfo);

// How long a frame is remembered, and how often the old ones are dropped.
inline constexpr KelTime kelFrameHistoryTrackerKeepTime = 2500000000LL;
inline constexpr KelTime kelFrameHistoryTrackerCleanUpPeriod = 1000000000LL;
// Map nodes per page of the tracker's pool.
inline constexpr KelUint32 kelFrameHistoryTrackerNodesPerPage = 200;

struct KelFrameHistoryTracker {
    KelUnordered_KelFrameKey__KelMediaFrameInfo frames;  // several entries per key, one per frame identifier
    KelTime lastCleanUpTime;
    KelTime oldestTime;     // the earliest recording still held, as of the last clean-up
    KelAllocator pool;      // the map's nodes
    KelAllocator *allocator;  // the caller's: the pool's pages and the bucket table
    KelMutex mutex;
};

// Null, logged, when the pool, the map or the mutex cannot be made (nothing
// is left to destruct). Needs the Os module (its pool allocators) started.
KelFrameHistoryTracker *KelFrameHistoryTrackerConstruct(KelFrameHistoryTracker *t, KelAllocator *allocator);
// A new tracker over the other's allocator holding the other's entries and
// times; null, logged, with nothing left to destruct when a copy fails.
KelFrameHistoryTracker *KelFrameHistoryTrackerConstructCopy(KelFrameHistoryTracker *t,
                                                            const KelFrameHistoryTracker *other);
// Destructs t and copies other into it; null as ConstructCopy (t is then
// destructed). Assigning a tracker to itself changes nothing.
KelFrameHistoryTracker *KelFrameHistoryTrackerAssign(KelFrameHistoryTracker *t, const KelFrameHistoryTracker *other);
void KelFrameHistoryTrackerDestruct(KelFrameHistoryTracker *t);
inline KelAllocator *KelFrameHistoryTrackerGetAllocator(const KelFrameHistoryTracker *t) { return t->allocator; }

// Records frame (key, frameId) with value at time. True when recorded or
// already held (the first value stays); false, logged, when memory runs out.
KelBool KelFrameHistoryTrackerAddFrame(KelFrameHistoryTracker *t, KelFrameKey key, KelUint32 frameId,
                                       const KelMediaFrameValue *value, KelTime time);
// True, with the stored value copied to valueOut (when not null), when the
// frame is held.
KelBool KelFrameHistoryTrackerHasFrame(KelFrameHistoryTracker *t, KelFrameKey key, KelUint32 frameId,
                                       KelMediaFrameValue *valueOut, KelTime time);
// Points infoOut at the stored record (null when the frame is not held) and
// says whether it is held. The record stays valid until the next add, has or
// find (which may drop it) or destruction.
KelBool KelFrameHistoryTrackerFindFrame(KelFrameHistoryTracker *t, KelFrameKey key, KelUint32 frameId,
                                        KelMediaFrameInfo **infoOut, KelTime time);

#endif
