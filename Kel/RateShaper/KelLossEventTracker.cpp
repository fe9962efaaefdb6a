#include "Kel/RateShaper/KelLossEventTracker.h"

#include <algorithm>
#include <cstring>

#include "Kel/Os/KelLog.h"


namespace {

constexpr KelUint32 kModulus = KEL_LOSS_EVENT_TRACKER_SEQ_MODULUS;
constexpr KelUint32 kMask = kModulus - 1;
constexpr KelUint32 kHalf = kModulus / 2;
constexpr KelUint32 kNoBadSeq = kModulus + 1;
constexpr KelUint32 kSlots = KEL_LOSS_EVENT_TRACKER_NDUPACK;
constexpr KelUint32 kIntervals = KEL_LOSS_EVENT_TRACKER_NINTERVALS;
constexpr KelUint32 kLargeGap = 65536;
constexpr KelUint32 kMaxDropout = 3000;
constexpr KelUint32 kMaxMisorder = 100;
// RFC 5348 section 5.4 weights, in tenths, newest interval first.
constexpr KelUint32 kWeights[kIntervals - 1] = {10, 10, 10, 10, 8, 6, 4, 2};

// Distance from a forward to b, modulo 2^24.
KelUint32 Forward(KelUint32 a, KelUint32 b) { return (b - a) & kMask; }
// a comes strictly before b in serial order.
bool Before(KelUint32 a, KelUint32 b) { return a != b && Forward(a, b) < kHalf; }

KelUint32 SlotBack(KelUint32 index, KelUint32 back) { return (index + kSlots * 2 - back) % kSlots; }

void StartCounters(KelLossEventTracker *t, KelUint32 seq) {
    t->base = seq;
    t->maximum = seq;
    t->badSeq = kNoBadSeq;
    t->cycles = 0;
    t->received = 0;
}

// RFC 3550 appendix A.1 over 24 bits. The first packet is the maximum
// already, so a session that starts at sequence number 0 counts no wrap.
void CountPacket(KelLossEventTracker *t, KelUint32 seq) {
    const KelUint32 d = Forward(t->maximum, seq);
    if (d < kMaxDropout) {
        if (seq < t->maximum) {
            t->cycles += kModulus;
        }
        t->maximum = seq;
    } else if (d <= kModulus - kMaxMisorder) {
        if (seq == t->badSeq) {
            StartCounters(t, seq);
        } else {
            t->badSeq = (seq + 1) & kMask;
        }
    }
    ++t->received;
}

KelLossEventTrackerInterval *OpenInterval(KelLossEventTracker *t) { return &t->intervals[t->latestInterval]; }

// Linear interpolation by sequence number between the packet before and
// the packet after the lost one (RFC 5348 section 5.2).
KelTime InterpolatedTime(const KelLossEventTrackerPacket &before, const KelLossEventTrackerPacket &after,
                         KelUint32 lost) {
    const KelUint32 span = Forward(before.seq, after.seq);
    if (span == 0) {
        return after.time;
    }
    const KelUint32 part = Forward(before.seq, lost);
    return before.time + (after.time - before.time) * static_cast<KelInt64>(part) / static_cast<KelInt64>(span);
}

void LosePacket(KelLossEventTracker *t, KelUint32 lost, const KelLossEventTrackerPacket &after,
                KelBool *newLossEvent) {
    const KelTime when = InterpolatedTime(t->lastReceived, after, lost);
    KelLossEventTrackerInterval *open = OpenInterval(t);
    if (t->numIntervals == 1 || when > open->start + static_cast<KelTime>(t->eventRtt) * 1000) {
        t->latestInterval = (t->latestInterval + 1) % kIntervals;
        t->numIntervals = std::min(t->numIntervals + 1, kIntervals);
        *OpenInterval(t) = {lost, lost, when};
        t->eventRtt = after.rtt;
        *newLossEvent = true;
        KEL_LOG_DEBUG(kelTfrcLossLogCategory, "t=%p: loss event began with packet %lu",
                      static_cast<void *>(t), static_cast<unsigned long>(lost));
    } else {
        open->seqEnd = lost;
    }
}

// The packet leaves the undecided window: a hole is lost, and either way it
// becomes the last settled packet and extends the open interval.
void Settle(KelLossEventTracker *t, const KelLossEventTrackerPacket &packet, const KelLossEventTrackerPacket &after,
            KelBool *newLossEvent) {
    if (!packet.recvd) {
        LosePacket(t, packet.seq, after, newLossEvent);
    } else {
        t->lastReceived = packet;
    }
    t->beforeRecent = packet;
    OpenInterval(t)->seqEnd = packet.seq;
}

KelUint32 OldestSlot(const KelLossEventTracker *t) { return SlotBack(t->latestRecent, t->numRecent - 1); }

// The first received packet in the window after the oldest slot, or the
// packet arriving now when every later slot is a hole.
KelLossEventTrackerPacket FirstReceivedAfterOldest(const KelLossEventTracker *t,
                                                   const KelLossEventTrackerPacket &arriving) {
    for (KelUint32 back = t->numRecent - 1; back-- > 0;) {
        const KelLossEventTrackerPacket &p = t->recent[SlotBack(t->latestRecent, back)];
        if (p.recvd) {
            return p;
        }
    }
    return arriving;
}

void SettleReceivedFromOldest(KelLossEventTracker *t, KelBool *newLossEvent) {
    while (t->numRecent > 0) {
        const KelLossEventTrackerPacket oldest = t->recent[OldestSlot(t)];
        if (!oldest.recvd) {
            return;
        }
        Settle(t, oldest, oldest, newLossEvent);
        --t->numRecent;
    }
}

}  // namespace

KelLossEventTracker *KelLossEventTrackerConstruct(KelLossEventTracker *t) {
    KelLossEventTrackerReset(t);
    return t;
}

void KelLossEventTrackerReset(KelLossEventTracker *t) {
    memset(t, 0, sizeof(*t));
    t->badSeq = kNoBadSeq;
}

KelBool KelLossEventTrackerUpdate(KelLossEventTracker *t, KelUint32 seq, KelUint32 rtt, KelTime arrivalTime,
                                  KelBool *newLossEvent) {
    KelBool ignored = false;
    KelBool *isNew = newLossEvent ? newLossEvent : &ignored;
    *isNew = false;
    if (seq >= kModulus) {
        KEL_LOG_ERROR(kelTfrcLossLogCategory, "t=%p: session sequence number %lu is out of range",
                      static_cast<void *>(t), static_cast<unsigned long>(seq));
        return false;
    }
    const KelLossEventTrackerPacket packet = {seq, arrivalTime, rtt, true};
    if (t->numIntervals == 0) {
        t->beforeRecent = packet;
        t->beforeRecentSet = true;
        t->lastReceived = packet;
        t->intervals[0] = {seq, seq, arrivalTime};
        t->numIntervals = 1;
        t->latestInterval = 0;
        t->eventRtt = rtt;
        StartCounters(t, seq);
        ++t->received;
        return true;
    }
    const KelLossEventTrackerPacket &newest = t->numRecent > 0 ? t->recent[t->latestRecent] : t->beforeRecent;
    KEL_LOG_DEBUG(kelTfrcLossLogCategory,
                  "t=%p: packet %lu received, rtt=%u.  t->numRecent=%lu, t->numIntervals=%lu, "
                  "t->beforeRecent.seq=%lu, t->latestRecent.seq=%lu",
                  static_cast<void *>(t), static_cast<unsigned long>(seq), rtt,
                  static_cast<unsigned long>(t->numRecent), static_cast<unsigned long>(t->numIntervals),
                  static_cast<unsigned long>(t->beforeRecent.seq), static_cast<unsigned long>(newest.seq));
    CountPacket(t, seq);
    const KelUint32 distance = std::min(Forward(newest.seq, seq), Forward(seq, newest.seq));
    if (distance >= kLargeGap) {
        KEL_LOG_WARNING(kelTfrcLossLogCategory,
                        "Session sequence number gap of %lu (> 65535) seen in loss event tracker %p: latest packet "
                        "%lu received at time %lld.%09ld, previous packet %lu received at time %lld.%09ld.",
                        static_cast<unsigned long>(distance), static_cast<void *>(t), static_cast<unsigned long>(seq),
                        static_cast<long long>(arrivalTime / 1000000000),
                        static_cast<long>(arrivalTime % 1000000000), static_cast<unsigned long>(newest.seq),
                        static_cast<long long>(newest.time / 1000000000), static_cast<long>(newest.time % 1000000000));
    }
    const KelUint32 newestSeq = newest.seq;
    if (!Before(t->beforeRecent.seq, seq) || (Before(seq, newestSeq) && Forward(seq, newestSeq) > 2)) {
        KEL_LOG_INFO(kelTfrcLossLogCategory,
                     "t=%p: ignoring out-of-order or duplicate packet %lu: t->numRecent=%lu, "
                     "t->beforeRecent.seq=%lu, t->latestRecent.seq=%lu",
                     static_cast<void *>(t), static_cast<unsigned long>(seq),
                     static_cast<unsigned long>(t->numRecent), static_cast<unsigned long>(t->beforeRecent.seq),
                     static_cast<unsigned long>(newestSeq));
        return true;
    }

    if (t->numRecent > 0 && !Before(newestSeq, seq)) {
        KelLossEventTrackerPacket &slot = t->recent[SlotBack(t->latestRecent, Forward(seq, newestSeq))];
        if (!slot.recvd) {
            slot = packet;
        }
        SettleReceivedFromOldest(t, isNew);
        return true;
    }

    // A jump past the whole window settles every slot first; what remains
    // is the same as a packet arriving with no undecided packets.
    if (t->numRecent > 0 && Forward(newestSeq, seq) >= kSlots) {
        while (t->numRecent > 0) {
            const KelLossEventTrackerPacket leaving = t->recent[OldestSlot(t)];
            Settle(t, leaving, FirstReceivedAfterOldest(t, packet), isNew);
            --t->numRecent;
        }
    }

    if (t->numRecent == 0) {
        const KelUint32 gap = Forward(t->beforeRecent.seq, seq);
        if (gap == 1) {
            t->beforeRecent = packet;
            t->lastReceived = packet;
            OpenInterval(t)->seqEnd = seq;
            return true;
        }
        // Everything three or more before the new packet is past the window
        // and lost now; the one or two just before it stay open as holes.
        // A jump beyond the largest believable gap counts its far part as one
        // loss, so one packet costs a bounded amount of work.
        KelUint32 back = gap - 1;
        if (back >= kLargeGap + kSlots) {
            const KelUint32 first = (seq - back) & kMask;
            LosePacket(t, first, packet, isNew);
            back = kLargeGap + kSlots - 1;
            OpenInterval(t)->seqEnd = (seq - back - 1) & kMask;
        }
        for (; back >= kSlots; --back) {
            const KelUint32 lost = (seq - back) & kMask;
            LosePacket(t, lost, packet, isNew);
            t->beforeRecent = {lost, 0, 0, false};
            OpenInterval(t)->seqEnd = lost;
        }
        t->numRecent = std::min(kSlots, gap);
        t->latestRecent = t->numRecent - 1;
        for (KelUint32 b = t->numRecent - 1; b > 0; --b) {
            t->recent[t->latestRecent - b] = {(seq - b) & kMask, 0, 0, false};
        }
        t->recent[t->latestRecent] = packet;
        return true;
    }

    // One or two after the newest recent packet: the window moves on one
    // number at a time, settling what leaves it.
    for (KelUint32 k = (newestSeq + 1) & kMask;; k = (k + 1) & kMask) {
        const KelUint32 next = (t->latestRecent + 1) % kSlots;
        if (t->numRecent < kSlots) {
            ++t->numRecent;
        } else {
            // The slot about to be reused is the oldest; the first received
            // packet after it (or the one arriving) is the packet after it.
            const KelLossEventTrackerPacket leaving = t->recent[next];
            Settle(t, leaving, FirstReceivedAfterOldest(t, packet), isNew);
        }
        t->latestRecent = next;
        t->recent[next] = k == seq ? packet : KelLossEventTrackerPacket{k, 0, 0, false};
        if (k == seq) {
            break;
        }
    }
    SettleReceivedFromOldest(t, isNew);
    return true;
}

KelUint32 KelLossEventTrackerGetRate(const KelLossEventTracker *t) {
    if (t->numIntervals < 2) {
        return 0;
    }
    const KelUint32 n = t->numIntervals - 1;
    auto length = [t](KelUint32 back) {
        const KelLossEventTrackerInterval &i = t->intervals[(t->latestInterval + kIntervals - back) % kIntervals];
        return Forward(i.seq, i.seqEnd) + 1;
    };
    KelUint32 total0 = 0;
    KelUint32 total1 = 0;
    KelUint32 weights = 0;
    for (KelUint32 i = 0; i < n; ++i) {
        total0 += kWeights[i] * length(i);
        total1 += kWeights[i] * length(i + 1);
        weights += kWeights[i];
    }
    const KelUint32 most = std::max(total0, total1);
    if (most == weights) {
        return 0xFFFFFFFFu;
    }
    return static_cast<KelUint32>((static_cast<KelUint64>(weights) << 32) / most);
}

KelUint64 KelLossEventTrackerGetPacketsReceived(const KelLossEventTracker *t) { return t->received; }

KelUint64 KelLossEventTrackerGetPacketsExpected(const KelLossEventTracker *t) {
    if (t->numIntervals == 0) {
        return 0;
    }
    return t->cycles + t->maximum - t->base + 1;
}
