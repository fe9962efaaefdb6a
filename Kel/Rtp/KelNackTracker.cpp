/*
 * Tracks which RTP sequence numbers in a sliding window were received or are wanted, turns the
 * wanted ones into NACK subpackets, and separately keeps a ring of latency samples. The window
 * ends at latestSeqSeen; received packets and NACK requests move it forward through SetMostRecent,
 * which clears the numbers that drop out. Each slot holds one state, and packetsNeeded and
 * packetsReceived count the wanted and received slots, so a state change has to adjust them too.
 * KelNackTrackerAppendNackPackets reads the states out, repeating wanted numbers on each call
 * until they arrive, are cleared or leave the window.
 */
#include "Kel/Rtp/KelNackTracker.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Utils/KelMisc.h"

namespace {

// Half of the 2^16 sequence numbers: the oldest number in such a window is 32767 behind the
// latest, the farthest at which Before still orders the two one way only.
constexpr KelUint32 kMaxWindow = 32768;

// a comes before b modulo 2^16.
KelBool Before(KelUint16 a, KelUint16 b) { return static_cast<KelInt16>(static_cast<KelUint16>(a - b)) < 0; }

KelUint32 Size(const KelNackTracker *t) { return static_cast<KelUint32>(KelVectorSize(&t->state)); }

// Latest 5 with a window of 16 gives 5 - 16 + 1 = -10, which the cast turns into 65526.
KelUint16 WindowStart(const KelNackTracker *t) { return static_cast<KelUint16>(t->latestSeqSeen - Size(t) + 1); }

// The extended number of seq, which is at most 2^15 behind the latest seen.
// A slot follows from it, not from seq itself: for window sizes that do not
// divide 2^16, seq modulo the size would put two numbers of the window into
// one slot across the wrap.
KelUint64 Extended(const KelNackTracker *t, KelUint16 seq) {
    // The cast brings the difference back to 16 bits after integer promotion, so it holds across
    // the wrap: with latest 2 at 131074, seq 65535 is 3 behind and gets 131071.
    return t->latestSeqExtended - static_cast<KelUint16>(t->latestSeqSeen - seq);
}

KelUint32 Slot(const KelNackTracker *t, KelUint16 seq, KelUint32 size) {
    return static_cast<KelUint32>(Extended(t, seq) % size);
}

KelNackTrackerState *Entry(KelNackTracker *t, KelUint16 seq) { return t->state.begin + Slot(t, seq, Size(t)); }
KelNackTrackerState EntryOf(const KelNackTracker *t, KelUint16 seq) { return t->state.begin[Slot(t, seq, Size(t))]; }

KelBool IsWanted(KelNackTrackerState s) { return s == KEL_NACK_TRACKER_NEEDED || s == KEL_NACK_TRACKER_SENT; }

// Something seen and seq within [window start, latest].
KelBool InWindow(const KelNackTracker *t, KelUint16 seq) {
    return t->sawSomething && !Before(t->latestSeqSeen, seq) && !Before(seq, WindowStart(t));
}

// Takes seq out of whichever counter holds it, for a number about to leave the window. Withdraw,
// by contrast, leaves a received entry alone.
void ClearEntry(KelNackTracker *t, KelUint16 seq) {
    KelNackTrackerState *e = Entry(t, seq);
    if (IsWanted(*e)) {
        KEL_ASSERT(t->packetsNeeded > 0);
        --t->packetsNeeded;
    } else if (*e == KEL_NACK_TRACKER_RECEIVED) {
        KEL_ASSERT(t->packetsReceived > 0);
        --t->packetsReceived;
    }
    *e = KEL_NACK_TRACKER_NOT_NEEDED;
}

void Withdraw(KelNackTracker *t, KelUint16 seq) {
    KelNackTrackerState *e = Entry(t, seq);
    if (IsWanted(*e)) {
        KEL_ASSERT(t->packetsNeeded > 0);
        --t->packetsNeeded;
        *e = KEL_NACK_TRACKER_NOT_NEEDED;
    }
}

// Counts without looking at the old state, so the caller must first make sure the entry is in
// neither counter. It must also have set earliestSeqReceived, which becomes valid here.
void MarkReceived(KelNackTracker *t, KelUint16 seq) {
    *Entry(t, seq) = KEL_NACK_TRACKER_RECEIVED;
    t->earliestValid = true;
    ++t->packetsReceived;
    KEL_ASSERT(t->packetsReceived <= Size(t));
}

// Moves the window's end to seq when seq is newer than the latest seen.
void SetMostRecent(KelNackTracker *t, KelUint16 seq) {
    if (t->sawSomething && !Before(t->latestSeqSeen, seq)) {
        return;
    }
    const KelUint16 newStart = static_cast<KelUint16>(seq - Size(t) + 1);
    // 64 bits never wrap in practice, so a number keeps its slot.
    const KelUint64 extended =
        t->sawSomething ? t->latestSeqExtended + static_cast<KelUint16>(seq - t->latestSeqSeen) : KelUint64{1} << 16 | seq;
    // Old entries are cleared while latestSeqSeen still has its old value, because WindowStart and
    // Slot work from it. With a window of 16, going from 100 to 103 moves the start from 85 to 88
    // and clears 85, 86 and 87, whose slots 101, 102 and 103 then take.
    if (t->sawSomething) {
        if (Before(t->latestSeqSeen, newStart)) {
            // No old number stays in the new window, so all of it is emptied at once. This also
            // zeroes nacksTransmitted and drops sawSomething, which is set again below.
            KelNackTrackerReset(t);
        } else {
            for (KelUint16 n = WindowStart(t); n != newStart; ++n) {
                ClearEntry(t, n);
            }
        }
    }
    t->sawSomething = true;
    t->latestSeqSeen = seq;
    // Worked out above, before the reset could clear sawSomething. The first number starts at 2^16
    // plus itself, so subtracting up to 2^15 in Extended cannot go below zero.
    t->latestSeqExtended = extended;
}

KelBool AppendItem(KelRtcpSubpacket *nack, KelUint16 pid, KelUint16 blp, KelVector_KelRtcpSubpacket *out) {
    KelRtcpRtpfbNack *n = &nack->rtpfb.nack;
    if (!KelRtcpRtpfbNackSetSequenceNumber(n, pid) || !KelRtcpRtpfbNackSetLostPacketBitmap(n, blp) ||
        !KelVectorPushBack(out, nack)) {
        return false;
    }
    KEL_LOG_DEBUG(kelRtpNackLogCategory, "Inserted NACK feedback packet: sender %lu source %lu seq %d subsequent 0x%04x.",
                  static_cast<unsigned long>(n->sender), static_cast<unsigned long>(n->mediaSource), pid, blp);
    return true;
}

}  // namespace

KelNackTracker *KelNackTrackerConstruct(KelNackTracker *t, KelUint32 windowSize, KelAllocator *allocator) {
    KEL_ASSERT(windowSize > 0 && windowSize <= kMaxWindow);
    const KelNackTrackerState notNeeded = KEL_NACK_TRACKER_NOT_NEEDED;
    if (!KelVectorConstructN(&t->state, windowSize, &notNeeded, allocator)) {
        return nullptr;
    }
    t->packetsNeeded = 0;
    t->packetsReceived = 0;
    t->nacksTransmitted = 0;
    t->earliestSeqReceived = 0;
    t->latestSeqSeen = 0;
    t->latestSeqExtended = 0;
    t->sawSomething = false;
    t->earliestValid = false;
    return t;
}

KelNackTracker *KelNackTrackerConstructCopy(KelNackTracker *t, const KelNackTracker *other) {
    if (!KelVectorConstructCopy(&t->state, &other->state)) {
        return nullptr;
    }
    t->packetsNeeded = other->packetsNeeded;
    t->packetsReceived = other->packetsReceived;
    t->nacksTransmitted = other->nacksTransmitted;
    t->earliestSeqReceived = other->earliestSeqReceived;
    t->latestSeqSeen = other->latestSeqSeen;
    t->latestSeqExtended = other->latestSeqExtended;
    t->sawSomething = other->sawSomething;
    t->earliestValid = other->earliestValid;
    return t;
}

KelNackTracker *KelNackTrackerAssign(KelNackTracker *t, const KelNackTracker *other) {
    if (t == other) {
        return t;
    }
    if (!KelVectorAssign(&t->state, &other->state)) {
        return nullptr;
    }
    t->packetsNeeded = other->packetsNeeded;
    t->packetsReceived = other->packetsReceived;
    t->nacksTransmitted = other->nacksTransmitted;
    t->earliestSeqReceived = other->earliestSeqReceived;
    t->latestSeqSeen = other->latestSeqSeen;
    t->latestSeqExtended = other->latestSeqExtended;
    t->sawSomething = other->sawSomething;
    t->earliestValid = other->earliestValid;
    return t;
}

void KelNackTrackerDestruct(KelNackTracker *t) { KelVectorDestruct(&t->state); }

// Keeps the window size. The sequence fields keep their old values, and the two cleared flags mark
// them as stale.
void KelNackTrackerReset(KelNackTracker *t) {
    for (KelNackTrackerState *e = t->state.begin; e != t->state.end; ++e) {
        *e = KEL_NACK_TRACKER_NOT_NEEDED;
    }
    t->packetsNeeded = 0;
    t->packetsReceived = 0;
    t->nacksTransmitted = 0;
    t->sawSomething = false;
    t->earliestValid = false;
}

KelBool KelNackTrackerResize(KelNackTracker *t, KelUint32 n) {
    KEL_ASSERT(n > 0 && n <= kMaxWindow);
    const KelUint32 old = Size(t);
    if (n == old) {
        return true;
    }
    const KelNackTrackerState notNeeded = KEL_NACK_TRACKER_NOT_NEEDED;
    if (!t->sawSomething) {
        if (!KelVectorResize(&t->state, n, &notNeeded)) {
            return false;
        }
        t->packetsNeeded = 0;
        t->packetsReceived = 0;
        t->earliestValid = false;
        return true;
    }
    // A slot depends on the window size, so the states are moved one by one into a new vector.
    // Until the swap t is untouched, and a failed allocation leaves it as it was.
    KelVector_KelNackTrackerState fresh;
    if (!KelVectorConstructN(&fresh, n, &notNeeded, t->state.allocator)) {
        return false;
    }
    // Only the newest m numbers survive: with latest 100, going from 64 to 16 keeps 85 to 100. A
    // larger window keeps them all and adds older numbers as not needed.
    const KelUint32 m = n < old ? n : old;
    KelUint32 needed = 0;
    KelUint32 received = 0;
    KelBool anyReceived = false;
    KelUint16 firstReceived = 0;
    KelUint16 seq = static_cast<KelUint16>(t->latestSeqSeen - m + 1);
    for (KelUint32 i = 0; i < m; ++i, ++seq) {
        const KelNackTrackerState s = t->state.begin[Slot(t, seq, old)];
        fresh.begin[Slot(t, seq, n)] = s;
        // The counts are rebuilt because a shrink may drop numbers that were counted. The walk
        // runs from oldest to newest, so the first received entry is the new earliest.
        if (IsWanted(s)) {
            ++needed;
        } else if (s == KEL_NACK_TRACKER_RECEIVED) {
            ++received;
            if (!anyReceived) {
                anyReceived = true;
                firstReceived = seq;
            }
        }
    }
    KelVectorSwap(&t->state, &fresh);
    KelVectorDestruct(&fresh);
    t->packetsNeeded = needed;
    t->packetsReceived = received;
    t->earliestValid = anyReceived;
    if (anyReceived) {
        t->earliestSeqReceived = firstReceived;
    }
    return true;
}

KelBool KelNackTrackerPacketReceived(KelNackTracker *t, KelUint16 seq) {
    // A number behind the window has no slot of its own; it would land on that of a newer number.
    if (t->sawSomething && !Before(t->latestSeqSeen, seq) && Before(seq, WindowStart(t))) {
        KEL_LOG_DEBUG(kelRtpNackLogCategory, "Not tracking packet, s=%p, seq=%d: not in range (latest seen=%d)",
                      static_cast<void *>(t), seq, t->latestSeqSeen);
        return false;
    }
    if (!t->earliestValid || Before(seq, t->earliestSeqReceived)) {
        t->earliestSeqReceived = seq;
    }
    // A number in the window that is not wanted ends here; a duplicate is accepted but not counted
    // twice.
    if (InWindow(t, seq) && !IsWanted(EntryOf(t, seq))) {
        if (EntryOf(t, seq) != KEL_NACK_TRACKER_RECEIVED) {
            MarkReceived(t, seq);
        }
        return true;
    }
    // Reached for the first number, a newer one or a wanted one; for a wanted one the window stays
    // where it is.
    SetMostRecent(t, seq);
    const KelUint16 start = WindowStart(t);
    // The window may have moved past the earliest number: with a window of 16 and earliest 10,
    // receiving 40 puts both the start and the earliest at 25. The first test catches one so far
    // behind that it compares as newer.
    if (Before(t->latestSeqSeen, t->earliestSeqReceived) || Before(t->earliestSeqReceived, start)) {
        t->earliestSeqReceived = start;
    }
    KelNackTrackerState *e = Entry(t, seq);
    if (IsWanted(*e)) {
        KEL_ASSERT(t->packetsNeeded > 0);
        --t->packetsNeeded;
    } else if (*e == KEL_NACK_TRACKER_RECEIVED) {
        --t->packetsReceived;  // counted again just below
    }
    MarkReceived(t, seq);
    KEL_LOG_DEBUG(kelRtpNackLogCategory,
                  "Missing or new packet received, s=%p, seq=%d, earliest=%d, latest=%d, received=%lu, needed=%lu",
                  static_cast<void *>(t), seq, t->earliestSeqReceived, t->latestSeqSeen,
                  static_cast<unsigned long>(t->packetsReceived), static_cast<unsigned long>(t->packetsNeeded));
    return true;
}

KelBool KelNackTrackerSendNack(KelNackTracker *t, KelUint16 seq) {
    if (t->sawSomething && !Before(t->latestSeqSeen, seq)) {
        if (Before(seq, WindowStart(t))) {
            KEL_LOG_DEBUG(kelRtpNackLogCategory, "Not sending NACK for packet, s=%p, seq=%d: not in range (latest seen=%d)",
                          static_cast<void *>(t), seq, t->latestSeqSeen);
            return false;
        }
        const KelNackTrackerState s = EntryOf(t, seq);
        if (s == KEL_NACK_TRACKER_RECEIVED) {
            KEL_LOG_DEBUG(kelRtpNackLogCategory, "Packet was already received, s=%p, seq=%d", static_cast<void *>(t),
                          seq);
            return true;
        }
        if (IsWanted(s)) {
            KEL_LOG_DEBUG(kelRtpNackLogCategory, "Packet was already being NACKed, s=%p, seq=%d",
                          static_cast<void *>(t), seq);
            return true;
        }
    }
    // A number beyond the latest moves the window up to it; the numbers skipped in between stay
    // not needed until asked for themselves.
    SetMostRecent(t, seq);
    *Entry(t, seq) = KEL_NACK_TRACKER_NEEDED;
    ++t->packetsNeeded;
    KEL_ASSERT(t->packetsNeeded <= Size(t));
    return true;
}

KelBool KelNackTrackerIsSendingNack(const KelNackTracker *t, KelUint16 seq) {
    return InWindow(t, seq) && IsWanted(EntryOf(t, seq));
}

KelBool KelNackTrackerClearNack(KelNackTracker *t, KelUint16 seq) {
    if (!t->sawSomething) {
        return true;
    }
    if (InWindow(t, seq)) {
        Withdraw(t, seq);
    } else {
        KEL_LOG_DEBUG(kelRtpNackLogCategory, "Ignoring clear nack, s=%p, seq=%d: not in range (latest seen=%d)",
                      static_cast<void *>(t), seq, t->latestSeqSeen);
    }
    return true;
}

KelBool KelNackTrackerClearNacks(KelNackTracker *t, KelUint16 first, KelUint16 last) {
    if (!t->sawSomething) {
        return true;
    }
    // first is included and last is not: clearing 10 to 13 withdraws 10, 11 and 12. A first behind
    // the window is raised to its start.
    const KelUint16 start = WindowStart(t);
    if (Before(last, start)) {
        return true;
    }
    // The range is cut at the latest number seen, which itself stays.
    for (KelUint16 n = Before(first, start) ? start : first; Before(n, last) && Before(n, t->latestSeqSeen); ++n) {
        Withdraw(t, n);
    }
    return true;
}

KelBool KelNackTrackerClearNacksBefore(KelNackTracker *t, KelUint16 seq) {
    if (!t->sawSomething) {
        return true;
    }
    return KelNackTrackerClearNacks(t, WindowStart(t), seq);
}

KelBool KelNackTrackerAppendNackPackets(KelNackTracker *t, KelUint32 senderSsrc, KelUint32 mediaSsrc,
                                        KelVector_KelRtcpSubpacket *out) {
    if (!t->sawSomething || t->packetsNeeded == 0) {
        return true;
    }
    KelRtcpSubpacket nack;
    KelRtcpRtpfbNackConstructFull(&nack.rtpfb.nack, senderSsrc, mediaSsrc, 0, 0);
    KelUint32 remaining = t->packetsNeeded;
    KelBool open = false;
    KelUint16 pid = 0;
    KelUint16 blp = 0;
    KelUint16 seq = WindowStart(t);
    for (KelUint32 i = 0; i < Size(t) && remaining > 0; ++i, ++seq) {
        KelNackTrackerState *e = Entry(t, seq);
        if (!IsWanted(*e)) {
            continue;
        }
        // Only the first sending counts in nacksTransmitted; an entry already SENT is put into the
        // items again on each call.
        if (*e == KEL_NACK_TRACKER_NEEDED) {
            *e = KEL_NACK_TRACKER_SENT;
            ++t->nacksTransmitted;
        }
        --remaining;
        const KelUint16 distance = static_cast<KelUint16>(seq - pid);
        if (!open) {
            open = true;
            pid = seq;
            blp = 0;
        } else if (distance <= 16) {
            // Bit 0 stands for the number after pid: with pid 100, 101 and 103 give 0x0005, and
            // 116 would set the top bit. 117 is 17 away and starts a new item.
            blp = static_cast<KelUint16>(blp | (1u << (distance - 1)));
        } else {
            if (!AppendItem(&nack, pid, blp, out)) {
                // On failure the numbers marked SENT so far stay marked, and items appended
                // earlier remain in out.
                return false;
            }
            pid = seq;
            blp = 0;
        }
    }
    // The loop appends an item only when the next one starts, so the last one is still pending
    // here.
    return !open || AppendItem(&nack, pid, blp, out);
}

KelUint32 KelNackTrackerGetLossFraction(const KelNackTracker *t) {
    if (!t->earliestValid || !t->sawSomething) {
        return 0;
    }
    // Both ends count, hence the added one. Earliest 10 and latest 13 expect 4 packets; with 3
    // received the result is 2^32 / 4 = 0x40000000, a quarter.
    const KelUint64 expected = static_cast<KelUint16>(t->latestSeqSeen - t->earliestSeqReceived) + KelUint64{1};
    if (t->packetsReceived >= expected) {
        return 0;
    }
    const KelUint64 fraction = ((expected - t->packetsReceived) << 32) / expected;
    // With nothing received the quotient is 2^32, one more than 32 bits can hold, so it is capped.
    return fraction >= (KelUint64{1} << 32) ? 0xFFFFFFFFu : static_cast<KelUint32>(fraction);
}

// ---- latency statistics ----

KelLatencyStats *KelLatencyStatsConstruct(KelLatencyStats *s, KelUint32 capacity, KelAllocator *allocator) {
    // KelLatencyStatsPushBack takes end modulo the capacity, so zero is refused, before any field
    // is set.
    if (capacity == 0) {
        return nullptr;
    }
    s->samples = static_cast<KelTime *>(KelAllocatorAllocateArray_(allocator, capacity, sizeof(KelTime)));
    if (s->samples == nullptr) {
        return nullptr;
    }
    s->allocator = allocator;
    s->capacity = capacity;
    s->size = 0;
    s->end = 0;
    s->maximum = 0;
    return s;
}

KelLatencyStats *KelLatencyStatsConstructCopy(KelLatencyStats *s, const KelLatencyStats *other) {
    if (!KelLatencyStatsConstruct(s, other->capacity, other->allocator)) {
        return nullptr;
    }
    std::memcpy(s->samples, other->samples, sizeof(KelTime) * other->capacity);
    s->size = other->size;
    s->end = other->end;
    s->maximum = other->maximum;
    return s;
}

KelLatencyStats *KelLatencyStatsAssign(KelLatencyStats *s, const KelLatencyStats *other) {
    if (s == other) {
        return s;
    }
    // The copy is built aside first, so a failed allocation leaves s intact. The struct assignment
    // then hands the new array to s, which is why copy is not destructed; s also takes over
    // other's allocator.
    KelLatencyStats copy;
    if (!KelLatencyStatsConstructCopy(&copy, other)) {
        return nullptr;
    }
    KelLatencyStatsDestruct(s);
    *s = copy;
    return s;
}

void KelLatencyStatsDestruct(KelLatencyStats *s) {
    if (s->samples != nullptr) {
        KelAllocatorDeallocate(s->allocator, s->samples, sizeof(KelTime) * s->capacity);
        s->samples = nullptr;
    }
}

KelBool KelLatencyStatsPushBack(KelLatencyStats *s, KelTime sample) {
    // Covers every sample since construction or the last clear, even those overwritten since. It
    // starts at 0, so it never goes below that.
    if (sample > s->maximum) {
        s->maximum = sample;
    }
    s->samples[s->end] = sample;
    if (s->size < s->capacity) {
        ++s->size;
    }
    // end is the next index to write: with capacity 3 the fourth sample replaces the first at
    // index 0, and size stays at 3.
    s->end = (s->end + 1) % s->capacity;
    return true;
}

// position is an index into the storage, not an age: once the ring has wrapped, 0 need not be the
// oldest sample.
KelTime KelLatencyStatsAt(const KelLatencyStats *s, KelUint32 position) {
    KEL_ASSERT(position < s->size);
    return s->samples[position];
}

KelInt64 KelLatencyStatsGetAvg(const KelLatencyStats *s) {
    if (s->size == 0) {
        return 0;
    }
    KelInt64 sum = 0;
    for (KelUint32 i = 0; i < s->size; ++i) {
        // Adding as unsigned makes an overflow wrap, where signed addition would be undefined
        // behaviour.
        sum = static_cast<KelInt64>(static_cast<KelUint64>(sum) + static_cast<KelUint64>(s->samples[i]));
    }
    return sum / static_cast<KelInt64>(s->size);
}

void KelLatencyStatsClear(KelLatencyStats *s) {
    s->size = 0;
    s->end = 0;
    s->maximum = 0;
}
