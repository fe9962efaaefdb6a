/*
 * Gives a cache entry the construct, copy, assign, swap and destruct steps it needs to live in the
 * ring's vector. An entry joins an RTP header and a media payload, both built on an allocator,
 * with plain fields. Reset turns a live entry back into an empty one, and the destructed flag lets
 * asserts catch use after destruction.
 */
#include "Kel/PacketCache/KelRtpPacketCacheEntry.h"

#include <utility>

#include "Kel/Utils/KelMisc.h"

namespace {

void ClearFields(KelRtpPacketCacheEntry *entry) {
    entry->state = KEL_RTP_PACKET_CACHE_ENTRY_EMPTY;
    entry->cacheTime = KEL_TIME_INFINITE;
    entry->retransmitTime = KEL_TIME_INFINITE;
    entry->queued = false;
    entry->nacked = false;
    entry->firstInStream = false;
    // A newly constructed entry starts as raw memory, and the asserts in the other functions read
    // this flag.
    entry->destructed = false;
}

void CopyFields(KelRtpPacketCacheEntry *entry, const KelRtpPacketCacheEntry *other) {
    entry->state = other->state;
    entry->cacheTime = other->cacheTime;
    entry->retransmitTime = other->retransmitTime;
    entry->queued = other->queued;
    entry->nacked = other->nacked;
    entry->firstInStream = other->firstInStream;
    entry->destructed = false;
}

}  // namespace

KelRtpPacketCacheEntry *KelRtpPacketCacheEntryConstructDefault(KelRtpPacketCacheEntry *entry,
                                                               KelAllocator *allocator) {
    // The payload comes first because it is the step checked for failure; at this point there is
    // nothing to undo.
    if (!KelMediaPayloadConstructDefault(&entry->payload, allocator)) {
        return nullptr;
    }
    KelRtpHeaderConstruct(&entry->header, allocator);
    ClearFields(entry);
    return entry;
}

KelRtpPacketCacheEntry *KelRtpPacketCacheEntryConstructCopy(KelRtpPacketCacheEntry *entry,
                                                            const KelRtpPacketCacheEntry *other) {
    KEL_ASSERT(!other->destructed);
    if (!KelRtpHeaderConstructCopy(&entry->header, &other->header)) {
        return nullptr;
    }
    if (!KelMediaPayloadConstructCopy(&entry->payload, &other->payload)) {
        // On null the caller gets no entry to destruct, so the header built above is undone here.
        KelRtpHeaderDestruct(&entry->header);
        return nullptr;
    }
    CopyFields(entry, other);
    return entry;
}

KelRtpPacketCacheEntry *KelRtpPacketCacheEntryAssign(KelRtpPacketCacheEntry *entry,
                                                     const KelRtpPacketCacheEntry *other) {
    KEL_ASSERT(!entry->destructed);
    KEL_ASSERT(!other->destructed);
    if (entry == other) {
        return entry;
    }
    // After null the header may already be the new one beside the old payload and fields.
    // KelRtpPacketCacheSetSize then drops its whole new ring.
    if (!KelRtpHeaderAssign(&entry->header, &other->header) ||
        !KelMediaPayloadAssign(&entry->payload, &other->payload)) {
        return nullptr;
    }
    CopyFields(entry, other);
    return entry;
}

void KelRtpPacketCacheEntryDestruct(KelRtpPacketCacheEntry *entry) {
    KEL_ASSERT(!entry->destructed);
    KelMediaPayloadDestruct(&entry->payload);
    KelRtpHeaderDestruct(&entry->header);
    entry->destructed = true;
}

void KelRtpPacketCacheEntrySwap(KelRtpPacketCacheEntry *a, KelRtpPacketCacheEntry *b) {
    // Headers hold no pointers into themselves; payloads swap their tables.
    std::swap(a->header, b->header);
    // The swap is refused for payloads on different allocators, so both entries must share one.
    const KelBool swapped = KelMediaPayloadSwap(&a->payload, &b->payload);
    KEL_ASSERT(swapped);
    std::swap(a->state, b->state);
    std::swap(a->cacheTime, b->cacheTime);
    std::swap(a->retransmitTime, b->retransmitTime);
    std::swap(a->queued, b->queued);
    std::swap(a->nacked, b->nacked);
    std::swap(a->firstInStream, b->firstInStream);
}

void KelRtpPacketCacheEntryReset(KelRtpPacketCacheEntry *entry) {
    KEL_ASSERT(!entry->destructed);
    // Read before the destruct, since the allocator is obtained through the header.
    KelAllocator *allocator = KelRtpHeaderGetAllocator(&entry->header);
    KelRtpHeaderDestruct(&entry->header);
    KelRtpHeaderConstruct(&entry->header, allocator);
    KelMediaPayloadClear(&entry->payload);
    ClearFields(entry);
}

// Entries have no equality or order; calling this or KelRtpPacketCacheEntryLess ends in an
// assertion.
KelBool KelRtpPacketCacheEntryEqual(const KelRtpPacketCacheEntry *, const KelRtpPacketCacheEntry *) {
    KelDoAssert_("KEL_FALSE", __func__, __FILE__, __LINE__);
}

KelBool KelRtpPacketCacheEntryLess(const KelRtpPacketCacheEntry *, const KelRtpPacketCacheEntry *) {
    KelDoAssert_("KEL_FALSE", __func__, __FILE__, __LINE__);
}
