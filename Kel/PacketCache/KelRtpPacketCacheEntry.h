// KelRtpPacketCacheEntry: one slot of the RTP packet cache: a sent packet's
// header, optionally its payload, when it was cached and retransmitted, and
// whether a receiver asked for it or a retransmission is queued.
#ifndef KEL_PACKETCACHE_KELRTPPACKETCACHEENTRY_H
#define KEL_PACKETCACHE_KELRTPPACKETCACHEENTRY_H

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelTypes.h"

enum KelRtpPacketCacheEntryState : KelUint32 {
    KEL_RTP_PACKET_CACHE_ENTRY_EMPTY = 0,
    KEL_RTP_PACKET_CACHE_ENTRY_TRACKED = 1,  // header only
    KEL_RTP_PACKET_CACHE_ENTRY_CACHED = 2,   // header and payload
};

struct KelRtpPacketCacheEntry {
    KelUint32 state;  // KelRtpPacketCacheEntryState
    KelRtpHeader header;
    KelMediaPayload payload;
    KelTime cacheTime;       // KEL_TIME_INFINITE when empty
    KelTime retransmitTime;  // KEL_TIME_INFINITE when never retransmitted
    KelBool queued;
    KelBool nacked;
    KelBool firstInStream;
    KelBool destructed;  // set by the destructor
};

// Empty; null when the payload's table cannot be allocated.
KelRtpPacketCacheEntry *KelRtpPacketCacheEntryConstructDefault(KelRtpPacketCacheEntry *entry,
                                                               KelAllocator *allocator);
KelRtpPacketCacheEntry *KelRtpPacketCacheEntryConstructCopy(KelRtpPacketCacheEntry *entry,
                                                            const KelRtpPacketCacheEntry *other);
KelRtpPacketCacheEntry *KelRtpPacketCacheEntryAssign(KelRtpPacketCacheEntry *entry,
                                                     const KelRtpPacketCacheEntry *other);
void KelRtpPacketCacheEntryDestruct(KelRtpPacketCacheEntry *entry);
// Exchanges two entries of one cache (same allocator).
void KelRtpPacketCacheEntrySwap(KelRtpPacketCacheEntry *a, KelRtpPacketCacheEntry *b);
// Empties the entry again; allocates nothing, so it cannot fail.
void KelRtpPacketCacheEntryReset(KelRtpPacketCacheEntry *entry);
// Entries have no equality or order: these exist for the containers and assert.
KelBool KelRtpPacketCacheEntryEqual(const KelRtpPacketCacheEntry *a, const KelRtpPacketCacheEntry *b);
KelBool KelRtpPacketCacheEntryLess(const KelRtpPacketCacheEntry *a, const KelRtpPacketCacheEntry *b);

inline KelBool KelRtpPacketCacheEntryIsEmpty(const KelRtpPacketCacheEntry *entry) {
    return entry->state == KEL_RTP_PACKET_CACHE_ENTRY_EMPTY;
}
inline KelBool KelRtpPacketCacheEntryIsStored(const KelRtpPacketCacheEntry *entry) {
    return entry->state == KEL_RTP_PACKET_CACHE_ENTRY_CACHED;
}
inline KelRtpHeader *KelRtpPacketCacheEntryGetRtpHeader(KelRtpPacketCacheEntry *entry) { return &entry->header; }
inline KelMediaPayload *KelRtpPacketCacheEntryGetMediaPayload(KelRtpPacketCacheEntry *entry) {
    return &entry->payload;
}
inline KelUint16 KelRtpPacketCacheEntryGetSequenceNumber(const KelRtpPacketCacheEntry *entry) {
    return KelRtpHeaderGetSequenceNumber(&entry->header);
}
inline KelBool KelRtpPacketCacheEntryGetFirstInStream(const KelRtpPacketCacheEntry *entry) {
    return entry->firstInStream;
}
inline KelTime KelRtpPacketCacheEntryGetCacheTime(const KelRtpPacketCacheEntry *entry) { return entry->cacheTime; }
inline KelTime KelRtpPacketCacheEntryGetRetransmitTime(const KelRtpPacketCacheEntry *entry) {
    return entry->retransmitTime;
}
inline void KelRtpPacketCacheEntrySetRetransmitTime(KelRtpPacketCacheEntry *entry, KelTime t) {
    entry->retransmitTime = t;
}
inline KelBool KelRtpPacketCacheEntryGetNacked(const KelRtpPacketCacheEntry *entry) { return entry->nacked; }
inline void KelRtpPacketCacheEntrySetNacked(KelRtpPacketCacheEntry *entry, KelBool nacked) { entry->nacked = nacked; }
inline KelBool KelRtpPacketCacheEntryGetQueued(const KelRtpPacketCacheEntry *entry) { return entry->queued; }
inline void KelRtpPacketCacheEntrySetQueued(KelRtpPacketCacheEntry *entry, KelBool queued) { entry->queued = queued; }

KEL_ELEMENT_TRAITS_ORDERED(KelRtpPacketCacheEntry);

#endif
