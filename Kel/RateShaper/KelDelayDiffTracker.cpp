/*
 * Turns pairs of sender and arrival times into smoothed delay differences. Each accepted packet
 * joins a deque covering the last second, is compared with the oldest one there, and feeds three
 * running averages; the filtered average then decides which of the two delay averages is reported.
 * The deque, the reference and the last arrival describe the same history, so they have to move
 * together.
 */
#include "Kel/RateShaper/KelDelayDiffTracker.h"

#include <algorithm>

#include "Kel/Os/KelLog.h"


namespace {

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;
constexpr KelSizeT kPacketRoom = 101;             // 1 s of packets at the 10 ms minimum spacing, and one more
constexpr KelTime kMostSystemDelay = 50 * kMs;    // longer inside the system says nothing about the network
constexpr KelSizeT kFewestPackets = 5;
constexpr KelTime kShortestHistory = 200 * kMs;
constexpr KelInt64 kFilterBound = 100 * kMs;
constexpr KelInt64 kPlainBound = kSec;

// The averages weigh the history 15 to 1; the arithmetic shift keeps the
// rounding the same for negative differences.
KelInt64 Smooth(KelInt64 average, KelInt64 sample) { return (15 * average + sample) >> 4; }

// Construction calls this before the packet deque is built, so it must not touch the deque.
void SetInitialValues(KelDelayDiffTracker *t) {
    t->plainAverage = 0;
    t->useFiltered = true;
    t->filteredAverage = 0;
    t->filterHigh = kFilterBound;
    t->filterLow = -kFilterBound;
    t->switchTimer = 0;
    t->switchDuration = 200 * kMs;
    t->differences = 0;
    t->averageArrivalDifference = 10 * kMs;
}

}  // namespace

KelDelayDiffThresholds KelDelayDiffThresholdsForLevel(KelUint32 level) {
    switch (level) {
        case 0:
            return {20 * kMs, 10 * kMs, 10 * kMs};
        case 2:
            return {80 * kMs, 40 * kMs, 80 * kMs};
        default:
            return {50 * kMs, 25 * kMs, 50 * kMs};
    }
}

KelDelayDiffTracker *KelDelayDiffTrackerConstruct(KelDelayDiffTracker *t, KelAllocator *allocator) {
    t->allocator = allocator;
    t->window = kSec;
    t->minimumSpacing = 10 * kMs;
    SetInitialValues(t);
    KelDelayDiffTrackerSetDelayDifferenceThresh(t, 0);
    t->reference = {0, 0};
    t->lastArrival = 0;
    KelDequeConstruct(&t->packets, allocator);
    // Room is reserved up front, and a failure destructs the deque here because the caller gets
    // null and must not destruct the tracker.
    if (!KelDequeReserve(&t->packets, kPacketRoom)) {
        KelDequeDestruct(&t->packets);
        return nullptr;
    }
    return t;
}

void KelDelayDiffTrackerDestruct(KelDelayDiffTracker *t) { KelDequeDestruct(&t->packets); }

// A reset restores the construction bounds of the filter, so the filtered
// average keeps shielding the report from single outliers after a reset too.
void KelDelayDiffTrackerReset(KelDelayDiffTracker *t) { SetInitialValues(t); }

void KelDelayDiffTrackerSetDelayDifferenceThresh(KelDelayDiffTracker *t, KelUint32 level) {
    const KelDelayDiffThresholds th = KelDelayDiffThresholdsForLevel(level);
    t->highThreshold = th.high;
    t->lowThreshold = th.low;
    t->thirdThreshold = th.third;
}

KelBool KelDelayDiffTrackerCalculateDelayDiff(KelDelayDiffTracker *t, KelUint32 senderTime, const char *name,
                                              KelTime arrivalTime, const KelDelayDiffTrackerNetworkRecord *network) {
    // A packet held for exactly 50 ms still passes. A discarded one leaves all state as it was.
    if (network && network->networkTime != KEL_TIME_INFINITE &&
        arrivalTime - network->networkTime > kMostSystemDelay) {
        KEL_LOG_INFO(kelDelayDiffTrackerLogCategory, "Packet discarded due to system delay of %d ms",
                     static_cast<int>((arrivalTime - network->networkTime) / kMs));
        return false;
    }
    const KelDelayDiffTrackerPacket packet = {arrivalTime, senderTime};
    if (KelDequeEmpty(&t->packets)) {
        if (!KelDequePushBack(&t->packets, &packet)) {
            return false;
        }
        t->reference = packet;
        t->lastArrival = arrivalTime;
        return false;
    }
    // Spacing is measured from the last packet kept, not the last one seen: arrivals at 0, 6 and
    // 12 ms keep the first and the third.
    if (arrivalTime < t->lastArrival || arrivalTime - t->lastArrival < t->minimumSpacing) {
        return false;
    }
    if (!KelDequePushBack(&t->packets, &packet)) {
        return false;
    }
    t->lastArrival = arrivalTime;
    // The size test always leaves the newest packet, so there is a front to read below. After a 3
    // s silence only that packet remains and becomes the reference, while the averages keep their
    // old values.
    while (KelDequeSize(&t->packets) >= 2 && arrivalTime - KelDequeFront(&t->packets)->arrivalTime > t->window) {
        KelDequePopFront(&t->packets);
    }
    t->reference = *KelDequeFront(&t->packets);
    // Both conditions matter: at 10 ms spacing five packets span only 40 ms, so the 200 ms rule
    // decides; at 100 ms spacing the packet count does.
    if (KelDequeSize(&t->packets) < kFewestPackets || arrivalTime - t->reference.arrivalTime < kShortestHistory) {
        return false;
    }

    const KelInt64 arrivalDiff = arrivalTime - t->reference.arrivalTime;
    // The unsigned subtraction survives a wrap of the 32-bit sender clock: from 4294967000 to 704
    // is 1000 us, or 1000000 ns. Widening before the multiplication matters, since in 32 bits it
    // would overflow beyond about 2.1 s.
    const KelInt64 tsDiff = static_cast<KelInt64>(static_cast<KelInt32>(senderTime - t->reference.senderTime)) * 1000;
    // Arriving 560 ms after the reference but sent 500 ms after it gives 60 ms; a negative value
    // means the packets moved closer together.
    const KelInt64 dd = arrivalDiff - tsDiff;
    // This only logs; the sample is still used, clamped below.
    if (dd > kPlainBound) {
        KEL_LOG_WARNING(kelDelayDiffTrackerLogCategory,
                        "[%s]: Delay difference is too large: dd = %lld ns: tsDiff = %lld ns (%u us - %u us); "
                        "arrivalDiff = %lld ns (%lld ns - %lld ns)",
                        name ? name : "", static_cast<long long>(dd), static_cast<long long>(tsDiff), senderTime,
                        t->reference.senderTime, static_cast<long long>(arrivalDiff),
                        static_cast<long long>(arrivalTime), static_cast<long long>(t->reference.arrivalTime));
    }
    ++t->differences;
    const KelInt64 plain = std::clamp(dd, -kPlainBound, kPlainBound);
    const KelInt64 filtered = std::clamp(plain, t->filterLow, t->filterHigh);
    // Starting from 0, a difference of 300 ms enters the plain average whole and the filtered one
    // as 100 ms, giving 18.75 ms and 6.25 ms.
    t->plainAverage = Smooth(t->plainAverage, plain);
    t->filteredAverage = Smooth(t->filteredAverage, filtered);
    // This smooths the span back to the reference, not the gap between neighbouring packets.
    t->averageArrivalDifference = Smooth(t->averageArrivalDifference, arrivalDiff);

    // At the lowest level the thresholds are tight enough that the plain
    // average is always the one in force.
    if (t->highThreshold == 20 * kMs) {
        // Level 0 is recognised by its high threshold, so the 20 ms tested here must match
        // KelDelayDiffThresholdsForLevel.
        t->useFiltered = false;
    } else if (t->filteredAverage < t->lowThreshold) {
        t->switchTimer = 0;
        t->useFiltered = true;
    } else if (t->filteredAverage > t->highThreshold) {
        // Between the two thresholds neither branch runs, so a dip that stays at or above the low
        // one does not restart the timer. With 50/25 ms, 60 ms at time 1000 ms, 40 ms at 1100 and
        // 55 ms at 1200 switches to the plain average.
        if (t->switchTimer == 0) {
            t->switchTimer = arrivalTime;
        }
        if (arrivalTime - t->switchTimer >= t->switchDuration) {
            t->useFiltered = false;
        }
    }
    return true;
}

KelInt64 KelDelayDiffTrackerGetAverageDelayDifference(const KelDelayDiffTracker *t) {
    return t->useFiltered ? t->filteredAverage : t->plainAverage;
}

KelInt64 KelDelayDiffTrackerGetAverageArrivalDifference(const KelDelayDiffTracker *t) {
    // Reads 10 ms until the first difference is computed.
    return t->averageArrivalDifference;
}
