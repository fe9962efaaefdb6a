// KelRtpPacketCache: the most recent packets sent on one RTP stream, kept so
// that they can be retransmitted when the receiver asks for them. A ring
// indexed by sequence number: the entry of s sits at s modulo the size and is
// valid for s only when s lies from the first to the last number (compared
// modulo 2^16), the entry is not empty and its header says s. Entries outside
// that rule may hold stale packets; no lookup returns them.
//
// The cache does not lock: its owner serialises every call.
#ifndef KEL_PACKETCACHE_KELRTPPACKETCACHE_H
#define KEL_PACKETCACHE_KELRTPPACKETCACHE_H

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/PacketCache/KelRtpPacketCacheEntry.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

KEL_VECTOR_INSTANCE(KelRtpPacketCacheEntry);

// The largest size; a larger request is clamped with a warning.
inline constexpr KelSizeT kelRtpPacketCacheMaxSize = 0x7FFF;

struct KelRtpPacketCache {
    KelVector_KelRtpPacketCacheEntry entries;  // its length is the cache size
    KelUint16 firstSeqNo;
    KelUint16 lastSeqNo;
    KelBool hasEntries;
    KelAllocator *allocator;
    KelUint64 extendedLastSeqNo;  // the last number, counting the wraps (starts at 2^32)
};

// size empty entries (at most 32767); null when they cannot be allocated.
KelRtpPacketCache *KelRtpPacketCacheConstruct(KelRtpPacketCache *cache, KelSizeT size, KelAllocator *allocator);
void KelRtpPacketCacheDestruct(KelRtpPacketCache *cache);
inline KelSizeT KelRtpPacketCacheGetSize(const KelRtpPacketCache *cache) { return KelVectorSize(&cache->entries); }
// Resizes, keeping every valid entry that still fits (the newest ones); false
// (the cache unchanged) when memory runs out.
KelBool KelRtpPacketCacheSetSize(KelRtpPacketCache *cache, KelSizeT size);
// Empties every entry.
void KelRtpPacketCacheReset(KelRtpPacketCache *cache);

// Records a sent packet, with its payload when storePayload is set (and
// payload is given), else its header only. A first-in-stream packet starts a
// new range at it. False when the size is 0, the packet is older than the
// range (and not first in stream), or a copy fails (that entry is emptied).
KelBool KelRtpPacketCacheAddEntry(KelRtpPacketCache *cache, const KelRtpHeader *header,
                                  const KelMediaPayload *payload, KelBool storePayload, KelBool firstInStream);
// The same with the payload stored, its elements moved into the entry
// instead of copied when both use one allocator: payload is then left with
// the entry's former elements, for the caller to destruct as before.
KelBool KelRtpPacketCacheAddEntryTakingPayload(KelRtpPacketCache *cache, const KelRtpHeader *header,
                                               KelMediaPayload *payload, KelBool firstInStream);
// The valid entry for sequenceNumber, else null.
KelRtpPacketCacheEntry *KelRtpPacketCacheGetEntry(KelRtpPacketCache *cache, KelUint16 sequenceNumber);
KelBool KelRtpPacketCacheClearEntry(KelRtpPacketCache *cache, KelUint16 sequenceNumber);

// Without a valid entry: KEL_TIME_INFINITE, false, and false for the setters.
KelTime KelRtpPacketCacheGetCacheTime(KelRtpPacketCache *cache, KelUint16 sequenceNumber);
KelTime KelRtpPacketCacheGetRetransmitTime(KelRtpPacketCache *cache, KelUint16 sequenceNumber);
KelBool KelRtpPacketCacheSetRetransmitTime(KelRtpPacketCache *cache, KelUint16 sequenceNumber, KelTime t);
KelBool KelRtpPacketCacheGetNacked(KelRtpPacketCache *cache, KelUint16 sequenceNumber);
KelBool KelRtpPacketCacheSetNacked(KelRtpPacketCache *cache, KelUint16 sequenceNumber, KelBool nacked);
KelBool KelRtpPacketCacheGetQueued(KelRtpPacketCache *cache, KelUint16 sequenceNumber);
KelBool KelRtpPacketCacheSetQueued(KelRtpPacketCache *cache, KelUint16 sequenceNumber, KelBool queued);

inline KelUint16 KelRtpPacketCacheGetFirstSeqNo(const KelRtpPacketCache *cache) { return cache->firstSeqNo; }
inline KelUint16 KelRtpPacketCacheGetLastSeqNo(const KelRtpPacketCache *cache) { return cache->lastSeqNo; }

#endif
