/*
 * Keeps sent RTP packets in a ring and finds them by 16-bit sequence number. Both add functions
 * run through AddEntry, which refuses a packet, fills a slot inside the range, or moves the range
 * on to a newer number. Lookups go through Valid, which checks range, state and stored number
 * together, so packets need not be erased when the range moves past them. Slots come from a 64-bit
 * count of the last number, which has to advance in step with lastSeqNo.
 */
#include "Kel/PacketCache/KelRtpPacketCache.h"

#include "Kel/Os/KelLog.h"
#include "Kel/PacketCache/KelPacketCache.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// a comes before b modulo 2^16.
KelBool Before(KelUint16 a, KelUint16 b) { return static_cast<KelInt16>(static_cast<KelUint16>(a - b)) < 0; }

KelBool InRange(const KelRtpPacketCache *cache, KelUint16 s) {
    return cache->hasEntries && !Before(s, cache->firstSeqNo) && !Before(cache->lastSeqNo, s);
}

// A multiple of 65536, so the low 16 bits of an extended number are the sequence number itself,
// and high enough that counting back from the first packet does not go below zero.
constexpr KelUint64 kExtendedStart = KelUint64{1} << 32;

// s extended past the 16-bit wrap, counted from the last number; for s
// within 32767 of the last number (every s in range).
KelUint64 Extended(const KelRtpPacketCache *cache, KelUint16 s) {
    // With last 3, extended to 2^32 + 65539, number 65534 differs by -5 as a signed 16-bit value
    // and gives 2^32 + 65534.
    return cache->extendedLastSeqNo + static_cast<KelInt16>(static_cast<KelUint16>(s - cache->lastSeqNo));
}

// Taking s itself modulo the size would break the ring at the wrap: with size 1000, 65535 would
// use slot 535 and 0 slot 0, while their extended numbers fall in the neighbouring slots 831 and
// 832. The size must not be 0 here.
KelRtpPacketCacheEntry *Slot(KelRtpPacketCache *cache, KelUint16 s) {
    return KelVectorAt(&cache->entries, Extended(cache, s) % KelRtpPacketCacheGetSize(cache));
}

// The slot of s when it holds s and s lies in the range; else null.
KelRtpPacketCacheEntry *Valid(KelRtpPacketCache *cache, KelUint16 s) {
    if (KelRtpPacketCacheGetSize(cache) == 0 || !InRange(cache, s)) {
        return nullptr;
    }
    KelRtpPacketCacheEntry *e = Slot(cache, s);
    // The slot can still hold an older packet. With size 4 and numbers 7 to 10 stored, adding 13
    // makes the range 10 to 13, but the slot of 11 still holds 7.
    if (KelRtpPacketCacheEntryIsEmpty(e) || KelRtpPacketCacheEntryGetSequenceNumber(e) != s) {
        return nullptr;
    }
    return e;
}

// The limit keeps a full ring shorter than half of the 16-bit number space, within which Before
// can order two numbers. cache is only printed, so the constructor may call this before setting
// its fields.
KelSizeT Clamp(KelRtpPacketCache *cache, KelSizeT size) {
    if (size > kelRtpPacketCacheMaxSize) {
        KEL_LOG_WARNING(kelPacketCacheLogCategory, "Requested packet cache size %lu too big, setting to %d for packet cache %p",
                        static_cast<unsigned long>(size), static_cast<int>(kelRtpPacketCacheMaxSize),
                        static_cast<void *>(cache));
        return kelRtpPacketCacheMaxSize;
    }
    return size;
}

// A vector of size empty entries.
KelBool BuildEmpty(KelVector_KelRtpPacketCacheEntry *v, KelSizeT size, KelAllocator *allocator) {
    KelRtpPacketCacheEntry empty;
    if (!KelRtpPacketCacheEntryConstructDefault(&empty, allocator)) {
        return false;
    }
    const KelBool built = KelVectorConstructN(v, size, &empty, allocator) != nullptr;
    KelRtpPacketCacheEntryDestruct(&empty);
    return built;
}

}  // namespace

KelRtpPacketCache *KelRtpPacketCacheConstruct(KelRtpPacketCache *cache, KelSizeT size, KelAllocator *allocator) {
    size = Clamp(cache, size);
    cache->firstSeqNo = 0;
    cache->lastSeqNo = 0;
    cache->hasEntries = false;
    cache->allocator = allocator;
    cache->extendedLastSeqNo = kExtendedStart;
    return BuildEmpty(&cache->entries, size, allocator) ? cache : nullptr;
}

void KelRtpPacketCacheDestruct(KelRtpPacketCache *cache) { KelVectorDestruct(&cache->entries); }

KelBool KelRtpPacketCacheSetSize(KelRtpPacketCache *cache, KelSizeT size) {
    const KelSizeT oldSize = KelRtpPacketCacheGetSize(cache);
    if (size == oldSize) {
        return true;
    }
    size = Clamp(cache, size);
    if (size == oldSize) {
        return true;
    }
    // Without entries the code below resizes in place and does not reach the modulo by size.
    if (size == 0) {
        cache->hasEntries = false;
    }
    if (!cache->hasEntries) {
        if (size < oldSize) {
            KelRtpPacketCacheEntry unused;
            return KelVectorResize(&cache->entries, size, &unused);  // shrinking copies nothing
        }
        KelRtpPacketCacheEntry empty;
        if (!KelRtpPacketCacheEntryConstructDefault(&empty, cache->allocator)) {
            return false;
        }
        const KelBool resized = KelVectorResize(&cache->entries, size, &empty);
        KelRtpPacketCacheEntryDestruct(&empty);
        return resized;
    }
    // A packet's slot depends on the size: extended number 2^32 + 13 sits in slot 1 of 4 but slot
    // 5 of 8. The packets are therefore copied into a second ring, and the old one stays in use if
    // a copy fails.
    KelVector_KelRtpPacketCacheEntry resized;
    if (!BuildEmpty(&resized, size, cache->allocator)) {
        return false;
    }
    // Counting back from the last number keeps the newest packets: going from 100 to 10 with last
    // 500 tries 500 down to 491. At most size consecutive numbers are copied, so no two share a
    // new slot.
    const KelSizeT kept = oldSize < size ? oldSize : size;
    for (KelSizeT i = 0; i < kept; ++i) {
        const KelUint16 s = static_cast<KelUint16>(cache->lastSeqNo - i);
        KelRtpPacketCacheEntry *e = Valid(cache, s);
        if (e != nullptr && !KelRtpPacketCacheEntryAssign(KelVectorAt(&resized, Extended(cache, s) % size), e)) {
            KelVectorDestruct(&resized);
            return false;
        }
    }
    KelVectorSwap(&cache->entries, &resized);
    KelVectorDestruct(&resized);
    return true;
}

void KelRtpPacketCacheReset(KelRtpPacketCache *cache) {
    for (KelRtpPacketCacheEntry *e = cache->entries.begin; e != cache->entries.end; ++e) {
        KelRtpPacketCacheEntryReset(e);
    }
    // The sequence numbers keep their old values, which lookups ignore until the next add sets
    // them afresh.
    cache->hasEntries = false;
}

namespace {

// The body of both adds: with take, payload's elements are moved into the
// entry (by a swap, so the entry's former ones are left in payload) instead
// of copied.
KelBool AddEntry(KelRtpPacketCache *cache, const KelRtpHeader *header, KelMediaPayload *payload,
                 KelBool storePayload, KelBool take, KelBool firstInStream) {
    const KelUint16 s = KelRtpHeaderGetSequenceNumber(header);
    const KelSizeT size = KelRtpPacketCacheGetSize(cache);
    if (size == 0) {
        KEL_LOG_DEBUG(kelPacketCacheLogCategory, "Not adding entry, c=%p, seq=%d: cacheSize == %lu",
                      static_cast<void *>(cache), s, static_cast<unsigned long>(size));
        return false;
    }
    // Both comparisons are needed. With range 100 to 199, number 32900 also counts as before 100
    // modulo 2^16, but it comes after 199 and so moves the range on; 50 is not after 199 and is
    // too old.
    if (cache->hasEntries && !Before(cache->lastSeqNo, s) && Before(s, cache->firstSeqNo)) {
        if (!firstInStream) {
            KEL_LOG_DEBUG(kelPacketCacheLogCategory, "Not adding entry, c=%p, seq=%d: not in range from seq=%d to seq=%d",
                          static_cast<void *>(cache), s, cache->firstSeqNo, cache->lastSeqNo);
            return false;
        }
        KEL_LOG_DEBUG(kelPacketCacheLogCategory,
                      "Resetting cache: start entry c=%p, seq=%d not in range from seq=%d to seq=%d",
                      static_cast<void *>(cache), s, cache->firstSeqNo, cache->lastSeqNo);
        KelRtpPacketCacheReset(cache);
    }
    KelRtpPacketCacheEntry *entry;
    if (InRange(cache, s)) {
        entry = Valid(cache, s);
        if (entry != nullptr) {
            KEL_LOG_DEBUG(kelPacketCacheLogCategory, "Updating repeated entry, c=%p, seq=%d",
                          static_cast<void *>(cache), s);
        } else {
            // A gap in the range, such as 12 arriving after 13. Whatever the slot still holds is
            // overwritten.
            KEL_LOG_DEBUG(kelPacketCacheLogCategory, "Adding entry, c=%p, seq=%d", static_cast<void *>(cache), s);
            entry = Slot(cache, s);
        }
    } else {
        // The range covers size numbers ending at s: size 10 and s 2 give 65529. A start already
        // further on is kept: after a first-in-stream packet 100, adding 103 computes 94 and the
        // start stays at 100.
        const KelUint16 first = static_cast<KelUint16>(s - size + 1);
        if (!cache->hasEntries || Before(cache->firstSeqNo, first)) {
            cache->firstSeqNo = first;
        }
        // s after the last number: 1 to 32768 further on.
        cache->extendedLastSeqNo = cache->hasEntries
                                       ? cache->extendedLastSeqNo + static_cast<KelUint16>(s - cache->lastSeqNo)
                                       : kExtendedStart + s;
        // Set after extendedLastSeqNo, whose step is measured from the old last number; Slot below
        // needs both to be new.
        cache->lastSeqNo = s;
        cache->hasEntries = true;
        KEL_LOG_DEBUG(kelPacketCacheLogCategory, "Adding entry, c=%p, seq=%d", static_cast<void *>(cache), s);
        entry = Slot(cache, s);
    }

    if (firstInStream) {
        if (Before(cache->firstSeqNo, s)) {
            cache->firstSeqNo = s;  // earlier packets belong to the old stream
        }
    }
    if (!KelRtpHeaderAssign(&entry->header, header)) {
        KEL_LOG_ERROR(kelPacketCacheLogCategory, "Error adding RTP Header to cache entry, c=%p, seq=%d",
                      static_cast<void *>(cache), s);
        // s stays in the range with an empty slot, so lookups find nothing and a later add can
        // fill it.
        KelRtpPacketCacheEntryReset(entry);
        return false;
    }
    if (storePayload && payload != nullptr) {
        // A swap needs both payloads on one allocator; else the elements are copied.
        if (!(take && KelMediaPayloadSwap(&entry->payload, payload)) &&
            !KelMediaPayloadAssign(&entry->payload, payload)) {
            KEL_LOG_ERROR(kelPacketCacheLogCategory, "Error adding entry, c=%p, seq=%d", static_cast<void *>(cache), s);
            KelRtpPacketCacheEntryReset(entry);
            return false;
        }
        entry->state = KEL_RTP_PACKET_CACHE_ENTRY_CACHED;
    } else {
        // A reused slot may still carry the payload of its former packet.
        KelMediaPayloadClear(&entry->payload);
        entry->state = KEL_RTP_PACKET_CACHE_ENTRY_TRACKED;
    }
    entry->firstInStream = firstInStream;
    entry->cacheTime = KelTimeGetCurrentMonotonicTime();
    entry->retransmitTime = KEL_TIME_INFINITE;
    entry->queued = false;
    entry->nacked = false;
    KelRtpHeaderSetCreationTime(&entry->header, KEL_TIME_INFINITE);
    return true;
}

}  // namespace

KelBool KelRtpPacketCacheAddEntry(KelRtpPacketCache *cache, const KelRtpHeader *header,
                                  const KelMediaPayload *payload, KelBool storePayload, KelBool firstInStream) {
    // The cast relies on take being false: payload is then only read for the copy.
    return AddEntry(cache, header, const_cast<KelMediaPayload *>(payload), storePayload, false, firstInStream);
}

KelBool KelRtpPacketCacheAddEntryTakingPayload(KelRtpPacketCache *cache, const KelRtpHeader *header,
                                               KelMediaPayload *payload, KelBool firstInStream) {
    return AddEntry(cache, header, payload, true, true, firstInStream);
}

// The pointer leads into the ring: a size change can free the entry, and a later add can put
// another packet in it.
KelRtpPacketCacheEntry *KelRtpPacketCacheGetEntry(KelRtpPacketCache *cache, KelUint16 sequenceNumber) {
    return Valid(cache, sequenceNumber);
}

// True also without a valid entry. The range does not change.
KelBool KelRtpPacketCacheClearEntry(KelRtpPacketCache *cache, KelUint16 sequenceNumber) {
    KelRtpPacketCacheEntry *e = Valid(cache, sequenceNumber);
    if (e != nullptr) {
        KelRtpPacketCacheEntryReset(e);
    }
    return true;
}

KelTime KelRtpPacketCacheGetCacheTime(KelRtpPacketCache *cache, KelUint16 sequenceNumber) {
    KelRtpPacketCacheEntry *e = Valid(cache, sequenceNumber);
    return e == nullptr ? KEL_TIME_INFINITE : e->cacheTime;
}

// KEL_TIME_INFINITE also comes back for a valid entry whose retransmit time was not set since it
// was added, so it does not prove the entry absent.
KelTime KelRtpPacketCacheGetRetransmitTime(KelRtpPacketCache *cache, KelUint16 sequenceNumber) {
    KelRtpPacketCacheEntry *e = Valid(cache, sequenceNumber);
    return e == nullptr ? KEL_TIME_INFINITE : e->retransmitTime;
}

KelBool KelRtpPacketCacheSetRetransmitTime(KelRtpPacketCache *cache, KelUint16 sequenceNumber, KelTime t) {
    KelRtpPacketCacheEntry *e = Valid(cache, sequenceNumber);
    if (e == nullptr) {
        return false;
    }
    e->retransmitTime = t;
    return true;
}

KelBool KelRtpPacketCacheGetNacked(KelRtpPacketCache *cache, KelUint16 sequenceNumber) {
    KelRtpPacketCacheEntry *e = Valid(cache, sequenceNumber);
    return e != nullptr && e->nacked;
}

// The flag lasts only as long as this stored packet: adding the same number again sets it back to
// false.
KelBool KelRtpPacketCacheSetNacked(KelRtpPacketCache *cache, KelUint16 sequenceNumber, KelBool nacked) {
    KelRtpPacketCacheEntry *e = Valid(cache, sequenceNumber);
    if (e == nullptr) {
        return false;
    }
    e->nacked = nacked;
    return true;
}

KelBool KelRtpPacketCacheGetQueued(KelRtpPacketCache *cache, KelUint16 sequenceNumber) {
    KelRtpPacketCacheEntry *e = Valid(cache, sequenceNumber);
    return e != nullptr && e->queued;
}

// Like the nacked flag, this one is cleared by AddEntry, so it has to be set after the add.
KelBool KelRtpPacketCacheSetQueued(KelRtpPacketCache *cache, KelUint16 sequenceNumber, KelBool queued) {
    KelRtpPacketCacheEntry *e = Valid(cache, sequenceNumber);
    if (e == nullptr) {
        return false;
    }
    e->queued = queued;
    return true;
}
