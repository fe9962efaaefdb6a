/*
 * Receives media and FEC payloads of one source and rebuilds lost packets from them. Both paths
 * position sequence numbers through FindSlot, which moves the window. An arriving FEC packet is
 * first relieved of the media already held; with one number left it goes to Recover, with more it
 * is shared among the slots of the missing ones. MediaReceived later subtracts each new arrival
 * from the FEC packets waiting for it, and calls Recover, which calls it back, so chains resolve
 * by recursion. No lock is taken here, so calls on one receiver must not overlap.
 */
#include "Kel/MediaPayload/KelUlpFecReceiver.h"

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

using Entry = KelUlpFecReceiverEntry;

// a comes before b modulo 2^16.
KelBool Before(KelUint16 a, KelUint16 b) { return static_cast<KelInt16>(static_cast<KelUint16>(a - b)) < 0; }

unsigned long Ul(KelUint32 v) { return static_cast<unsigned long>(v); }
void *Vp(const KelUlpFecReceiver *r) { return const_cast<KelUlpFecReceiver *>(r); }

KelBool IsEmpty(const Entry *e) { return !e->receivedMedia && KelVectorEmpty(&e->fecPackets); }

// Back to the constructed state except for seq, which stays stale until Claim writes it; IsEmpty
// therefore ignores seq.
void Empty(Entry *e) {
    e->receivedMedia = false;
    KelAllocator *a = e->header.allocator;
    KelRtpHeaderDestruct(&e->header);
    KelRtpHeaderConstruct(&e->header, a);
    KelDataBufferDestruct(&e->payload);
    KelDataBufferConstruct(&e->payload, 0, a);
    KelVectorClear(&e->fecPackets);
}

KelSizeT Size(const KelUlpFecReceiver *r) { return KelVectorSize(&r->map); }

// The extended number of seq, within 2^15 of the latest seen. Slots follow
// from it, not from seq: for window sizes that do not divide 2^16, seq mod the
// size would give two numbers of the window one slot across the wrap.
KelUint64 Extended(const KelUlpFecReceiver *r, KelUint16 seq) {
    // With latestSeqSeen 65535 and seq 2 the 16-bit difference is 3, so the result lies 3 above
    // latestSeqExtended; with seq 65530 it lies 5 below.
    return r->latestSeqExtended + static_cast<KelInt16>(static_cast<KelUint16>(seq - r->latestSeqSeen));
}

// Needs at least one slot, since the size is the divisor. Whose contents the slot holds is left to
// HasMedia and Claim.
Entry *SlotAt(KelUlpFecReceiver *r, KelUint16 seq) { return r->map.begin + Extended(r, seq) % Size(r); }

// Lowest number the window covers: with 10 slots and latest 5 it is 65532.
KelUint16 Earliest(const KelUlpFecReceiver *r) {
    return static_cast<KelUint16>(r->latestSeqSeen - static_cast<KelUint16>(Size(r) - 1));
}

// The window's slot for seq, moving the window as a new number requires.
Entry *FindSlot(KelUlpFecReceiver *r, KelUint16 seq) {
    const KelSizeT size = Size(r);
    if (size == 0) {
        return nullptr;
    }
    if (!r->sawSomething) {
        r->latestSeqSeen = seq;
        r->latestSeqExtended = KelUint64{1} << 32 | seq;  // room below for numbers before the first
    } else if (Before(r->latestSeqSeen, seq)) {
        // The slots about to be reused hold entries one window older, so they are emptied. With 8
        // slots, the latest in slot 6 and a jump of 3, slots 7, 0 and 1 are cleared, the last
        // being the one for seq. A jump of 8 or more clears them all.
        const KelSizeT jump = static_cast<KelUint16>(seq - r->latestSeqSeen);
        if (jump >= size) {
            for (Entry *e = r->map.begin; e != r->map.end; ++e) {
                Empty(e);
            }
        } else {
            for (KelSizeT k = 1; k <= jump; ++k) {
                Empty(r->map.begin + (r->latestSeqExtended + k) % size);
            }
        }
        r->latestSeqExtended += jump;
        r->latestSeqSeen = seq;
    } else if (static_cast<KelUint16>(r->latestSeqSeen - seq) >= size) {
        // Older than the window: anchor the window at it. The slots keep what
        // they hold; the stored numbers tell which entries are stale.
        r->latestSeqExtended = Extended(r, seq);
        // Changed after Extended has used the old value; the other order would give a difference
        // of 0 and leave the extended number where it was.
        r->latestSeqSeen = seq;
    }
    r->sawSomething = true;
    return SlotAt(r, seq);
}

// Whether the window holds media packet seq (without moving it).
KelBool HasMedia(KelUlpFecReceiver *r, KelUint16 seq) {
    const Entry *e = SlotAt(r, seq);
    // The flag alone is not enough: with 8 slots, 100 and 108 share slot 4, and after the window
    // moves back from 108 to 100 that slot can still hold 108.
    return e->receivedMedia && e->seq == seq && e->header.sequenceNumber == seq;
}

// Makes e the entry of seq, dropping what it holds for another number.
void Claim(Entry *e, KelUint16 seq) {
    if (!IsEmpty(e) && e->seq != seq) {
        Empty(e);
    }
    e->seq = seq;
}

void RemoveFec(Entry *e, const KelUlpFecPacket *fec) {
    for (KelUlpFecPacketPtr *p = e->fecPackets.begin; p != e->fecPackets.end; ++p) {
        if (KelSharedPtrGet(p) == fec) {
            KelVectorErase(&e->fecPackets, p);
            return;
        }
    }
}

void LogSubtractError(const KelUlpFecReceiver *r, KelUint16 seq) {
    KEL_LOG_ERROR(kelFecLogCategory, "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
                  Vp(r), Ul(r->mediaSsrc), static_cast<unsigned>(seq));
}

void Recover(KelUlpFecReceiver *r, KelUlpFecPacket *fec);

// Stores the packet, then works off the FEC packets waiting for it. Say FEC packet A lacks 10 and
// 11, and B lacks 11 and 12. When 10 arrives, A is down to 11 and Recover rebuilds it; that calls
// back here with 11, B is down to 12, and 12 is rebuilt inside the same outer call.
KelBool MediaReceived(KelUlpFecReceiver *r, const KelRtpHeader *h, const KelDataBuffer *payload) {
    const KelUint16 seq = h->sequenceNumber;
    Entry *e = FindSlot(r, seq);
    if (e == nullptr) {
        return true;
    }
    if (h->sourceId != r->mediaSsrc) {
        KEL_LOG_WARNING(kelFecLogCategory, "Media receiver %p has mediaSsrc %lu, but media packet (seq %u) has ssrc %lu",
                        Vp(r), Ul(r->mediaSsrc), static_cast<unsigned>(seq), Ul(h->sourceId));
    }
    if (HasMedia(r, seq)) {
        KEL_LOG_INFO(kelFecLogCategory, "Media receiver %p (mediaSsrc %lu): received duplicate media packet seq=%u", Vp(r),
                     Ul(r->mediaSsrc), static_cast<unsigned>(seq));
        return true;
    }
    Claim(e, seq);
    if (!KelRtpHeaderAssign(&e->header, h) || !KelDataBufferAssign(&e->payload, payload)) {
        return false;
    }
    // Set after both assignments succeed, so HasMedia does not report a half-stored packet.
    e->receivedMedia = true;

    // Swapping the list out leaves the slot with no waiting packets, and waiting keeps the FEC
    // packets alive while nested calls may move the window and empty slots.
    KelVector_KelUlpFecPacketPtr waiting;
    KelVectorConstructDefault(&waiting, r->allocator);
    KelVectorSwap(&waiting, &e->fecPackets);
    // e may be emptied by a nested recovery from here on; use only the list taken.
    for (KelUlpFecPacketPtr *p = waiting.begin; p != waiting.end; ++p) {
        KelUlpFecPacket *fec = KelSharedPtrGet(p);
        if (!KelUlpFecPacketContainsSeq(fec, seq)) {
            continue;  // a nested recovery already took this packet out of it
        }
        if (KelUlpFecPacketSubtractMediaPacket(fec, h, payload)) {
            KEL_LOG_DEBUG(kelFecLogCategory, "Media receiver %p (mediaSsrc %lu): subtracted media packet seq=%u from FEC packet",
                          Vp(r), Ul(r->mediaSsrc), static_cast<unsigned>(seq));
            if (KelUlpFecPacketContainsOneSeq(fec)) {
                Recover(r, fec);
            }
        } else {
            LogSubtractError(r, seq);
        }
    }
    KelVectorDestruct(&waiting);
    return true;
}

// Expects fec to protect exactly one number and the caller to keep it alive: MediaReceived does so
// through its waiting list, KelUlpFecReceiverFecPacketReceived as the owner.
void Recover(KelUlpFecReceiver *r, KelUlpFecPacket *fec) {
    KelRtpHeader header;
    KelRtpHeaderConstruct(&header, r->allocator);
    KelDataBuffer payload;
    KelDataBufferConstruct(&payload, 0, r->allocator);
    const KelUint16 seq = KelUlpFecPacketGetFirstProtectedSeq(fec);
    if (HasMedia(r, seq)) {
        // Two FEC packets can come to lack the same packet within one chain;
        // the first one rebuilt it already.
        KEL_LOG_DEBUG(kelFecLogCategory, "Media receiver %p (mediaSsrc %lu): packet %u already present, not rebuilt again",
                      Vp(r), Ul(r->mediaSsrc), static_cast<unsigned>(seq));
    } else if (!KelUlpFecPacketGetRecoveredMediaPacket(fec, r->mediaSsrc, &header, &payload)) {
        KEL_LOG_WARNING(kelFecLogCategory, "Error recovering RTP packet %u from FEC packet in media receiver %p (mediaSsrc %lu)",
                        static_cast<unsigned>(seq), Vp(r), Ul(r->mediaSsrc));
    } else {
        KEL_LOG_INFO(kelFecLogCategory, "Recovered packet %u from FEC packet in ULP FEC receiver %p (media ssrc %lu).",
                     static_cast<unsigned>(seq), Vp(r), Ul(r->mediaSsrc));
        // If fec was parked, it is still listed in the slot of the packet it rebuilds. Left there,
        // the MediaReceived call below would subtract the rebuilt payload, a view of fec's own
        // payload, from fec. The seq test skips a slot that belongs to another number.
        Entry *e = SlotAt(r, seq);
        if (e->seq == seq) {
            RemoveFec(e, fec);
        }
        // Counted before the callback, so a callback that reads the counter finds this packet
        // included.
        ++r->numPacketsRecovered;
        if (r->callback != nullptr) {
            r->callback(r, r->userData, &header, &payload);
        }
        // Comes after the callback, so packets of a chain are delivered in the order they were
        // rebuilt: 11 before the 12 that needed it.
        MediaReceived(r, &header, &payload);
    }
    KelDataBufferDestruct(&payload);
    KelRtpHeaderDestruct(&header);
}

void LogOutsideWindow(const KelUlpFecReceiver *r, KelUint16 first, KelUint16 last) {
    KEL_LOG_INFO(kelFecLogCategory,
                 "Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p (media ssrc %lu) has earliest seq %u.",
                 static_cast<unsigned>(first), static_cast<unsigned>(last), Vp(r), Ul(r->mediaSsrc),
                 static_cast<unsigned>(Earliest(r)));
}

void FreeFec(KelUlpFecPacket *fec, KelAllocator *a) {
    KelUlpFecPacketDestruct(fec);
    KelAllocatorDeallocate(a, fec, sizeof(KelUlpFecPacket));
}

}  // namespace

KelUlpFecReceiverEntry *KelUlpFecReceiverEntryConstruct(KelUlpFecReceiverEntry *e, KelAllocator *allocator) {
    e->receivedMedia = false;
    e->seq = 0;
    KelRtpHeaderConstruct(&e->header, allocator);
    KelDataBufferConstruct(&e->payload, 0, allocator);
    KelVectorConstructDefault(&e->fecPackets, allocator);
    return e;
}

// The header copy is undone when the vector copy fails, so a null result leaves nothing in e to
// destruct.
KelUlpFecReceiverEntry *KelUlpFecReceiverEntryConstructCopy(KelUlpFecReceiverEntry *e,
                                                            const KelUlpFecReceiverEntry *other) {
    if (!KelRtpHeaderConstructCopy(&e->header, &other->header)) {
        return nullptr;
    }
    if (!KelVectorConstructCopy(&e->fecPackets, &other->fecPackets)) {
        KelRtpHeaderDestruct(&e->header);
        return nullptr;
    }
    KelDataBufferConstructCopy(&e->payload, &other->payload);
    e->receivedMedia = other->receivedMedia;
    e->seq = other->seq;
    return e;
}

KelUlpFecReceiverEntry *KelUlpFecReceiverEntryAssign(KelUlpFecReceiverEntry *e, const KelUlpFecReceiverEntry *other) {
    if (e == other) {
        return e;
    }
    if (!KelRtpHeaderAssign(&e->header, &other->header) || !KelVectorAssign(&e->fecPackets, &other->fecPackets) ||
        !KelDataBufferAssign(&e->payload, &other->payload)) {
        return nullptr;
    }
    e->receivedMedia = other->receivedMedia;
    e->seq = other->seq;
    return e;
}

void KelUlpFecReceiverEntryDestruct(KelUlpFecReceiverEntry *e) {
    KelVectorDestruct(&e->fecPackets);
    KelDataBufferDestruct(&e->payload);
    KelRtpHeaderDestruct(&e->header);
}

// Plain struct assignment instead of KelUlpFecReceiverEntryAssign, hence no failure path. This
// holds as long as no member points into its own entry.
KelBool KelUlpFecReceiverEntrySwap(KelUlpFecReceiverEntry *a, KelUlpFecReceiverEntry *b) {
    KelUlpFecReceiverEntry t = *a;
    *a = *b;
    *b = t;
    return true;
}

KelBool KelUlpFecReceiverEntryEqual(const KelUlpFecReceiverEntry *, const KelUlpFecReceiverEntry *) {
    // No return statement follows, so this relies on KelDoAssert_ not coming back.
    KelDoAssert_("KEL_FALSE", __func__, __FILE__, __LINE__);
}

// A null callback is accepted, since Recover tests for it. A windowSize of 0 succeeds too: media
// packets are then ignored and FEC payloads refused until KelUlpFecReceiverSetFecWindow provides
// slots.
KelUlpFecReceiver *KelUlpFecReceiverConstruct(KelUlpFecReceiver *receiver, KelUint32 mediaSsrc, KelSizeT windowSize,
                                              KelUlpFecReceiverCallback callback, void *userData,
                                              KelAllocator *allocator) {
    receiver->allocator = allocator;
    receiver->mediaSsrc = mediaSsrc;
    receiver->callback = callback;
    receiver->userData = userData;
    receiver->sawSomething = false;
    receiver->latestSeqSeen = 0;
    receiver->latestSeqExtended = 0;
    receiver->numPacketsRecovered = 0;
    KelVectorConstructDefault(&receiver->map, allocator);
    KelUlpFecReceiverEntry empty;
    KelUlpFecReceiverEntryConstruct(&empty, allocator);
    const KelBool ok = KelVectorResize(&receiver->map, windowSize, &empty);
    KelUlpFecReceiverEntryDestruct(&empty);
    if (!ok) {
        KelVectorDestruct(&receiver->map);
        return nullptr;
    }
    return receiver;
}

void KelUlpFecReceiverDestruct(KelUlpFecReceiver *receiver) { KelVectorDestruct(&receiver->map); }

KelBool KelUlpFecReceiverMediaPacketReceived(KelUlpFecReceiver *receiver, const KelRtpHeader *header,
                                             const KelDataBuffer *payload) {
    return MediaReceived(receiver, header, payload);
}

// fec is owned by raw pointer from the allocation until KelSharedPtrConstruct succeeds, so a
// return in between has to release it first.
KelBool KelUlpFecReceiverFecPacketReceived(KelUlpFecReceiver *receiver, const KelDataBuffer *fecPayload) {
    KelUlpFecReceiver *r = receiver;
    if (Size(r) == 0) {
        return false;
    }
    KelAllocator *a = r->allocator;
    auto *fec = static_cast<KelUlpFecPacket *>(KelAllocatorAllocate(a, sizeof(KelUlpFecPacket)));
    if (fec == nullptr) {
        return false;
    }
    if (!KelUlpFecPacketConstructFromPayload(fec, fecPayload, a)) {
        KelAllocatorDeallocate(a, fec, sizeof(KelUlpFecPacket));
        KEL_LOG_ERROR(kelFecLogCategory, "Error decoding ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)", Vp(r),
                      Ul(r->mediaSsrc));
        return false;
    }
    if (!KelUlpFecPacketContainsAnySeq(fec)) {
        FreeFec(fec, a);
        KEL_LOG_ERROR(kelFecLogCategory, "ULP FEC packet for ULP FEC receiver %p (media ssrc %lu) protects no packets!",
                      Vp(r), Ul(r->mediaSsrc));
        return false;
    }
    // Taken before any subtraction, which unprotects numbers and can change what these getters
    // return; the loops below need the original range.
    const KelUint16 first = KelUlpFecPacketGetFirstProtectedSeq(fec);
    const KelUint16 last = KelUlpFecPacketGetLastProtectedSeq(fec);
    // Before any media packet there is no window to place it in, and nothing
    // it could be combined with.
    if (!r->sawSomething) {
        KEL_LOG_DEBUG(kelFecLogCategory,
                      "Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p (media ssrc %lu) has seen no media yet.",
                      static_cast<unsigned>(first), static_cast<unsigned>(last), Vp(r), Ul(r->mediaSsrc));
        FreeFec(fec, a);
        return true;
    }
    // Wholly older than the window: dropped before FindSlot could move the window back to it. With
    // 10 slots and latest 100 the window starts at 91, so last 90 ends here and last 91 goes on.
    if (Before(last, Earliest(r))) {
        LogOutsideWindow(r, first, last);
        FreeFec(fec, a);
        return true;
    }
    // Advancing to last raises Earliest, and first has to fit the new range. With 10 slots and
    // latest 100, a FEC packet for 94 to 105 moves the start from 91 to 96 and is ignored, though
    // 94 was inside before.
    FindSlot(r, last);
    if (Before(first, Earliest(r))) {
        LogOutsideWindow(r, first, last);
        FreeFec(fec, a);
        return true;
    }
    KelBool missing = false;
    // The end is found by equality because the range may cross the wrap: 65534 to 1 visits 65534,
    // 65535, 0 and 1, where a test for s <= last would stop at once.
    for (KelUint16 s = first; !missing; ++s) {
        missing = KelUlpFecPacketContainsSeq(fec, s) && !HasMedia(r, s);
        if (s == last) {
            break;
        }
    }
    if (!missing) {
        KEL_LOG_DEBUG(kelFecLogCategory,
                      "Ignoring ULP FEC packet protecting seqs %u - %u.  Already have all protected packets in ULP FEC receiver %p (media ssrc %lu).",
                      static_cast<unsigned>(first), static_cast<unsigned>(last), Vp(r), Ul(r->mediaSsrc));
        FreeFec(fec, a);
        return true;
    }
    // Takes out the packets already held, leaving fec with the missing ones; at least one remains,
    // as the loop above found.
    for (KelUint16 s = first;; ++s) {
        if (KelUlpFecPacketContainsSeq(fec, s) && HasMedia(r, s)) {
            const Entry *e = SlotAt(r, s);
            if (!KelUlpFecPacketSubtractMediaPacket(fec, &e->header, &e->payload)) {
                LogSubtractError(r, s);
                FreeFec(fec, a);
                return false;
            }
        }
        if (s == last) {
            break;
        }
    }
    if (KelUlpFecPacketContainsOneSeq(fec)) {
        Recover(r, fec);
        FreeFec(fec, a);
        return true;
    }
    KEL_LOG_DEBUG(kelFecLogCategory,
                  "Media receiver %p (mediaSsrc %lu): FEC packet protecting packets %d - %d could not recover any media packets (multiple source packets lost)",
                  Vp(r), Ul(r->mediaSsrc), static_cast<int>(first), static_cast<int>(last));
    KelUlpFecPacketPtr shared;
    // On success the pointer owns fec; on failure ownership has stayed here and fec is freed by
    // hand.
    if (!KelSharedPtrConstruct(&shared, fec, a)) {
        KEL_LOG_ERROR(kelFecLogCategory,
                      "Error constructing shared pointer to ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)", Vp(r),
                      Ul(r->mediaSsrc));
        FreeFec(fec, a);
        return false;
    }
    KelBool ok = true;
    for (KelUint16 s = first; ok; ++s) {
        if (KelUlpFecPacketContainsSeq(fec, s)) {
            Entry *e = SlotAt(r, s);
            // Clears an entry left from another number; one already waiting for s keeps its
            // earlier FEC packets and gains this one.
            Claim(e, s);
            ok = KelVectorPushBack(&e->fecPackets, &shared);
        }
        if (s == last) {
            break;
        }
    }
    KelSharedPtrDestruct(&shared);
    return ok;
}

// A slot index is the extended number mod the size, so a new size relocates entries, and they are
// copied into a second window. From 8 slots to 5 with latest extended number 100, numbers 96 to
// 100 are kept: 96 goes from slot 0 to 1, 100 from slot 4 to 0.
KelBool KelUlpFecReceiverSetFecWindow(KelUlpFecReceiver *receiver, KelSizeT size) {
    KelUlpFecReceiver *r = receiver;
    const KelSizeT old = Size(r);
    if (size == old) {
        return true;
    }
    KEL_LOG_DEBUG(kelFecLogCategory,
                  "Resizing ULP FEC Receiver %p, old size = %lu, new size = %lu, sawSomething = %s, latestSeqSeen = %d", Vp(r),
                  static_cast<unsigned long>(old), static_cast<unsigned long>(size), r->sawSomething ? "true" : "false",
                  static_cast<int>(r->latestSeqSeen));
    KelUlpFecReceiverEntry empty;
    KelUlpFecReceiverEntryConstruct(&empty, r->allocator);
    KelBool ok;
    if (size > 0 && r->sawSomething) {
        KelVector<KelUlpFecReceiverEntry> window;
        KelVectorConstructDefault(&window, r->allocator);
        ok = KelVectorResize(&window, size, &empty);
        if (ok && old > 0) {
            const KelSizeT keep = old < size ? old : size;
            for (KelSizeT k = 0; ok && k < keep; ++k) {
                const KelUint16 s = static_cast<KelUint16>(r->latestSeqSeen - (keep - 1) + k);
                const KelUint64 x = Extended(r, s);
                ok = KelUlpFecReceiverEntryAssign(window.begin + x % size, r->map.begin + x % old) != nullptr;
            }
        }
        // Swapped in after all copies succeeded; on failure the receiver still has its old window.
        // Either way window ends up with the entries to discard.
        if (ok) {
            KelVectorSwap(&window, &r->map);
        }
        KelVectorDestruct(&window);
    } else {
        ok = KelVectorResize(&r->map, size, &empty);
        if (ok && size == 0) {
            // Without slots there is no position to keep; the first media packet after growing
            // again starts a fresh window.
            r->sawSomething = false;
        }
    }
    KelUlpFecReceiverEntryDestruct(&empty);
    return ok;
}

KelBool KelUlpFecReceiverReset(KelUlpFecReceiver *receiver) {
    for (Entry *e = receiver->map.begin; e != receiver->map.end; ++e) {
        Empty(e);
    }
    // latestSeqSeen and latestSeqExtended may stay stale, since FindSlot sets both while
    // sawSomething is false.
    receiver->sawSomething = false;
    receiver->numPacketsRecovered = 0;
    return true;
}
