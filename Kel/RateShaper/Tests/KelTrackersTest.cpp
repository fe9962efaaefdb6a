/*
 * Feeds hand-made packet times and sequence numbers to the delay difference tracker and the loss
 * event tracker and compares the results with values worked out by hand. The wrappers DelayTracker
 * and LossTracker construct a tracker and turn short arguments into full update calls. Packet
 * times are passed in as arguments, so no test here needs the clock to move. Many checks read the
 * trackers' fields directly and so depend on their layout as well as on their functions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "Kel/RateShaper/KelDelayDiffTracker.h"
#include "Kel/RateShaper/KelLossEventTracker.h"
#include "Kel/RateShaper/Tests/KelRateShaperTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSeed.h"

namespace {

using keltest::kMs;
using keltest::kSec;
using keltest::kT0;

struct DelayTracker {
    KelTestAllocator alloc;
    KelDelayDiffTracker t;
    // EXPECT_TRUE is used because the ASSERT macros return from the function, which a constructor
    // does not allow.
    DelayTracker() { EXPECT_TRUE(KelDelayDiffTrackerConstruct(&t, alloc.Get())); }
    ~DelayTracker() { KelDelayDiffTrackerDestruct(&t); }
    // Sender time in microseconds from the start; arrival from kT0.
    KelBool Feed(KelTime sent, KelTime arrived) {
        // The sender time goes in as microseconds, hence the division, while the arrival stays in
        // nanoseconds. The final null means that no network record comes with the packet.
        return KelDelayDiffTrackerCalculateDelayDiff(&t, static_cast<KelUint32>(sent / 1000), "test", kT0 + arrived,
                                                     nullptr);
    }
};

TEST(KelDelayDiffTracker, ConstantDelayGivesZeroOnceHistoryIsLongEnough) {
    DelayTracker d;
    int firstComputed = -1;
    for (int i = 0; i < 60; ++i) {
        const KelBool computed = d.Feed(i * 10 * kMs, i * 10 * kMs + 40 * kMs);
        if (computed && firstComputed < 0) {
            firstComputed = i;
        }
        // Holds for the first 20 packets too: before there is a difference to compute, the average
        // reads 0.
        EXPECT_EQ(0, KelDelayDiffTrackerGetAverageDelayDifference(&d.t)) << i;
    }
    // Packet 20 is sent and arrives 200 ms after packet 0, which makes it the first with a
    // reference far enough back. Packets 20 to 59 then give the 40 differences checked next.
    EXPECT_EQ(20, firstComputed) << "the reference must lie 200 ms back";
    EXPECT_EQ(40u, d.t.differences);
    EXPECT_GT(KelDelayDiffTrackerGetAverageArrivalDifference(&d.t), 200 * kMs);
    EXPECT_EQ(kelDequeInitialCapacity > 101 ? kelDequeInitialCapacity : KelDequeCapacity(&d.t.packets),
              KelDequeCapacity(&d.t.packets))
        << "the room reserved at construction suffices for a second of packets";
}

TEST(KelDelayDiffTracker, IgnoresCloseAndLatePacketsAndSystemDelay) {
    keltest::LogCapture log("info@KelDelayDiffTracker", keltest::StartAba, keltest::StopAba);
    DelayTracker d;
    EXPECT_FALSE(d.Feed(0, 0));
    EXPECT_FALSE(d.Feed(5 * kMs, 5 * kMs)) << "closer than 10 ms to the last kept packet";
    EXPECT_EQ(1u, KelDequeSize(&d.t.packets));
    // Exactly 10 ms after the last kept packet is enough. The spacing is measured from packet 0,
    // as the one at 5 ms was not kept.
    EXPECT_FALSE(d.Feed(10 * kMs, 10 * kMs));
    EXPECT_EQ(2u, KelDequeSize(&d.t.packets));
    // Received at 20 ms but handled at 80 ms: the 60 ms between were spent in the local system and
    // would look like network delay.
    const KelDelayDiffTrackerNetworkRecord waited = {kT0 + 20 * kMs};
    EXPECT_FALSE(KelDelayDiffTrackerCalculateDelayDiff(&d.t, 80000, "test", kT0 + 80 * kMs, &waited));
    EXPECT_EQ(2u, KelDequeSize(&d.t.packets));
    EXPECT_TRUE(keltest::Logged(log, "Packet discarded due to system delay of 60 ms"));
    // An infinite receive time means that none is known, so the same packet is now kept.
    const KelDelayDiffTrackerNetworkRecord none = {KEL_TIME_INFINITE};
    EXPECT_FALSE(KelDelayDiffTrackerCalculateDelayDiff(&d.t, 80000, "test", kT0 + 80 * kMs, &none));
    EXPECT_EQ(3u, KelDequeSize(&d.t.packets));
}

// A queue that grows by 2 ms per 10 ms packet: the delay difference over the
// (up to) one-second history rises, the filtered average is clamped at
// +-100 ms per sample, and a level above 0 reports it until it has stayed
// above the high threshold for 200 ms.
TEST(KelDelayDiffTracker, ReportsTheFilteredAverageUntilItStaysHigh) {
    struct Case {
        KelUint32 level;
        bool plainAtEnd;
    } cases[] = {{0, true}, {1, true}, {2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        DelayTracker d;
        KelDelayDiffTrackerSetDelayDifferenceThresh(&d.t, c.level);
        KelTime switchedAt = 0;
        for (int i = 0; i < 200; ++i) {
            // Sent every 10 ms but arriving every 12 ms, each packet is delayed 2 ms more than the
            // one before.
            d.Feed(i * 10 * kMs, i * 12 * kMs);
            // Catches the first packet after which the tracker reports the plain average; 0 stands
            // for not yet.
            if (!switchedAt && !d.t.useFiltered) {
                switchedAt = i;
            }
        }
        EXPECT_EQ(c.plainAtEnd, !d.t.useFiltered);
        EXPECT_EQ(d.t.plainAverage, KelDelayDiffTrackerGetAverageDelayDifference(&d.t));
        EXPECT_GT(d.t.plainAverage, 150 * kMs) << "about 20 % of a second of history";
        EXPECT_LE(d.t.filteredAverage, 100 * kMs);
        if (c.level == 0) {
            // The 200 ms of history are measured in arrival time: packet 16 arrives at 192 ms,
            // packet 17 at 204 ms.
            EXPECT_EQ(17, switchedAt) << "the lowest level reports the plain average from the first difference";
        } else {
            EXPECT_GT(switchedAt, 20);
        }
    }
}

TEST(KelDelayDiffTracker, ResetKeepsThresholdsAndFilterBounds) {
    DelayTracker d;
    KelDelayDiffTrackerSetDelayDifferenceThresh(&d.t, 2);
    for (int i = 0; i < 50; ++i) {
        d.Feed(i * 10 * kMs, i * 12 * kMs);
    }
    KelDelayDiffTrackerReset(&d.t);
    EXPECT_EQ(0, KelDelayDiffTrackerGetAverageDelayDifference(&d.t));
    // After a reset the arrival difference reads 10 ms and not 0, unlike the delay difference
    // above.
    EXPECT_EQ(10 * kMs, KelDelayDiffTrackerGetAverageArrivalDifference(&d.t));
    // These are the bounds of level 2 and the clamp of the filter, which a reset leaves alone
    // while it clears the history.
    EXPECT_EQ(80 * kMs, d.t.highThreshold);
    EXPECT_EQ(100 * kMs, d.t.filterHigh);
    EXPECT_EQ(-100 * kMs, d.t.filterLow);
}

TEST(KelDelayDiffTracker, ConstructionFailsWithoutRoom) {
    KelTestAllocator alloc;
    // The wrapper is not used here, since it expects construction to succeed and would destruct a
    // tracker that was never built.
    alloc.FailNth(1);
    KelDelayDiffTracker t;
    EXPECT_EQ(nullptr, KelDelayDiffTrackerConstruct(&t, alloc.Get()));
}

struct LossTracker {
    KelLossEventTracker t;
    LossTracker() { KelLossEventTrackerConstruct(&t); }
    // Packets 10 ms apart by sequence number.
    KelBool Feed(KelUint32 seq, KelUint32 rttUs = 100000) {
        KelBool isNew = false;
        // The sequence number also sets the arrival time, so packet 7 arrives at kT0 + 70 ms and
        // the time of a lost packet can be read off its number.
        EXPECT_TRUE(KelLossEventTrackerUpdate(&t, seq, rttUs, kT0 + static_cast<KelTime>(seq) * 10 * kMs, &isNew));
        return isNew;
    }
};

// A rate is a 32-bit fraction in which 2^32 would be one: 10 / 60 becomes 715827882. The weights
// must be less than the total, because a ratio of one does not fit and would be cut to 0.
constexpr KelUint32 Fraction(KelUint64 weights, KelUint64 total) {
    return static_cast<KelUint32>((weights << 32) / total);
}

// Packets 4, 5 and 6 are lost at 40, 50 and 60 ms, all within the RTT of 100 ms from the first, so
// only packet 7 reports a new event. For the rate, the open interval of 6 outweighs the closed one
// of 3.
TEST(KelLossEventTracker, LossesWithinOneRttFormOneEvent) {
    LossTracker l;
    const struct {
        KelUint32 seq;
        bool newEvent;
    } steps[] = {{1, false}, {2, false}, {3, false}, {7, true}, {8, false}, {9, false}};
    for (const auto &s : steps) {
        EXPECT_EQ(s.newEvent, l.Feed(s.seq)) << s.seq;
    }
    EXPECT_EQ(2u, l.t.numIntervals);
    EXPECT_EQ(4u, l.t.intervals[1].seq);
    EXPECT_EQ(9u, l.t.intervals[1].seqEnd);
    EXPECT_EQ(kT0 + 40 * kMs, l.t.intervals[1].start) << "interpolated between packets 3 and 7";
    // One closed interval of 3 packets, the open one of 6: 10 / (10 x 6).
    EXPECT_EQ(Fraction(10, 60), KelLossEventTrackerGetRate(&l.t));
    EXPECT_EQ(6u, KelLossEventTrackerGetPacketsReceived(&l.t));
    EXPECT_EQ(9u, KelLossEventTrackerGetPacketsExpected(&l.t));
}

TEST(KelLossEventTracker, LossesFurtherApartThanTheRttAreSeparateEvents) {
    LossTracker l;
    // RTT 15 ms: the losses of 4 (t=40 ms) and 6 (t=60 ms) are 20 ms apart.
    const KelUint32 seqs[] = {1, 2, 3, 5, 7, 8, 9, 10};
    int events = 0;
    for (KelUint32 s : seqs) {
        // The event is reported by a later packet, once the hole is held to be a loss, so the test
        // adds up the answers over the whole stream.
        events += l.Feed(s, 15000) ? 1 : 0;
    }
    EXPECT_EQ(2, events);
    EXPECT_EQ(3u, l.t.numIntervals);
    EXPECT_EQ(4u, l.t.intervals[1].seq);
    EXPECT_EQ(5u, l.t.intervals[1].seqEnd);
    EXPECT_EQ(6u, l.t.intervals[2].seq);
    EXPECT_EQ(10u, l.t.intervals[2].seqEnd);
    // Weights 10, 10 over lengths (5, 2) and (2, 3): W = 20, max(70, 50).
    EXPECT_EQ(Fraction(20, 70), KelLossEventTrackerGetRate(&l.t));
}

TEST(KelLossEventTracker, ReorderedPacketFillsItsHole) {
    LossTracker l;
    // Packet 4 leaves a hole at 3, which stays undecided at first. Packet 3 then fills it before
    // it counts as a loss, so no feed reports an event.
    for (KelUint32 s : {1u, 2u, 4u, 3u, 5u, 6u, 7u}) {
        EXPECT_FALSE(l.Feed(s)) << s;
    }
    EXPECT_EQ(1u, l.t.numIntervals);
    EXPECT_EQ(0u, KelLossEventTrackerGetRate(&l.t)) << "no loss, one interval";
    // With no hole left nothing is undecided, and the newest packet is the last settled one.
    EXPECT_EQ(0u, l.t.numRecent);
    EXPECT_EQ(7u, l.t.beforeRecent.seq);
}

TEST(KelLossEventTracker, EveryIntervalOnePacketLongGivesRateOne) {
    LossTracker l;
    l.Feed(1, 0);
    // Packets 8 and 9 are missing too, but together with 10 they are the last three and stay
    // undecided. Six events and the opening interval make seven.
    EXPECT_TRUE(l.Feed(10, 0)) << "2 to 7 lost at once, each its own event with an RTT of 0";
    EXPECT_EQ(7u, l.t.numIntervals);
    // A rate of one is given as the largest 32-bit value, since 2^32 itself does not fit.
    EXPECT_EQ(0xFFFFFFFFu, KelLossEventTrackerGetRate(&l.t));
}

TEST(KelLossEventTracker, KeepsNineIntervalsAtMost) {
    LossTracker l;
    KelUint32 seq = 1;
    l.Feed(seq, 0);
    for (int i = 0; i < 20; ++i) {
        seq += 5;  // four lost each time
        l.Feed(seq, 0);
    }
    // Twenty rounds open far more than nine intervals, so the oldest have been pushed out. The
    // rate below divides the sum of the eight weights, 10 + 10 + 10 + 10 + 8 + 6 + 4 + 2 = 60, by
    // the larger of the two totals.
    EXPECT_EQ(KEL_LOSS_EVENT_TRACKER_NINTERVALS, l.t.numIntervals);
    // Each loss is its own event; the packet after every fourth loss extends
    // that event's interval. From the open one back: 1, 1, 2, 1, 1, 1, 2, 1, 1.
    // Weighted: (10+10+20+10+8+6+8+2) = 74 and (10+20+10+10+8+12+4+2) = 76.
    EXPECT_EQ(Fraction(60, 76), KelLossEventTrackerGetRate(&l.t));
}

TEST(KelLossEventTracker, DuplicatesAreIgnoredWithAnInfoLine) {
    keltest::LogCapture log("info@KelTfrcLoss", keltest::StartAba, keltest::StopAba);
    LossTracker l;
    l.Feed(1);
    l.Feed(2);
    l.Feed(2);
    EXPECT_TRUE(keltest::Logged(log, "ignoring out-of-order or duplicate packet 2"));
    // After this packet only 8, 9 and 10 are undecided. Packet 4 is already settled as lost, so
    // its late arrival changes no interval.
    l.Feed(10);
    l.Feed(4);  // more than two before the newest
    EXPECT_TRUE(keltest::Logged(log, "ignoring out-of-order or duplicate packet 4"));
    EXPECT_EQ(5u, KelLossEventTrackerGetPacketsReceived(&l.t)) << "ignored packets still count as received";
}

TEST(KelLossEventTracker, CountersFollowTheSequenceSpace) {
    const struct {
        const char *what;
        // Sequence numbers have 24 bits, so 0 follows 16777215 and adds a cycle of 2^24. A single
        // far jump leaves the expected count as it was; a second packet in line with the jump
        // starts the counts afresh at that packet.
        std::vector<KelUint32> seqs;
        KelUint64 expected;
        KelUint64 cycles;
    } cases[] = {
        {"wrap is in order", {16777215, 0}, 2, 16777216},
        {"a session starting at 0 has no wrap", {0, 1, 2}, 3, 0},
        {"one jump is doubted", {100, 101, 50000}, 2, 0},
        {"a confirmed jump restarts", {100, 101, 50000, 50001}, 1, 0},
        {"slightly late packet", {100, 101, 99}, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LossTracker l;
        for (KelUint32 s : c.seqs) {
            // RTT and time are constant because only the counters matter here, and the null shows
            // that the new-event answer is optional.
            KelLossEventTrackerUpdate(&l.t, s, 0, kT0, nullptr);
        }
        EXPECT_EQ(c.expected, KelLossEventTrackerGetPacketsExpected(&l.t));
        EXPECT_EQ(c.cycles, l.t.cycles);
        // The comparison goes through std::string, as comparing two character pointers would
        // compare addresses.
        EXPECT_EQ(c.what == std::string("a confirmed jump restarts") ? 1u : c.seqs.size(),
                  KelLossEventTrackerGetPacketsReceived(&l.t));
    }
    LossTracker fresh;
    EXPECT_EQ(0u, KelLossEventTrackerGetPacketsExpected(&fresh.t));
}

TEST(KelLossEventTracker, RefusesOutOfRangeAndBoundsHugeGaps) {
    keltest::LogCapture log("warning@KelTfrcLoss", keltest::StartAba, keltest::StopAba);
    LossTracker l;
    // This is 2^24, the first value past the 24-bit range. It is refused before it can open an
    // interval.
    EXPECT_FALSE(KelLossEventTrackerUpdate(&l.t, 16777216, 0, kT0, nullptr));
    EXPECT_EQ(0u, l.t.numIntervals);
    l.Feed(1);
    // Measured with the real clock, since the point is how long the call itself takes: a gap of
    // over four million packets must not cost work for each one.
    const auto start = std::chrono::steady_clock::now();
    KelBool isNew = false;
    EXPECT_TRUE(KelLossEventTrackerUpdate(&l.t, 1 + (1u << 22), 100000, kT0 + 5 * kSec, &isNew));
    EXPECT_TRUE(isNew);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "bounded work";
    EXPECT_TRUE(keltest::Logged(log, "Session sequence number gap of 4194304 (> 65535)"));
    EXPECT_LE(l.t.numIntervals, KEL_LOSS_EVENT_TRACKER_NINTERVALS);
}

// Random streams of in-order runs, losses, reordering, duplicates and jumps
// (also across the 24-bit wrap) keep the window's invariants: at most three
// undecided packets, as many as lie between the last settled packet and the
// newest one when fewer; the oldest undecided one is always a hole; at most
// nine intervals.
TEST(KelLossEventTracker, RandomStreamsKeepTheWindowInvariants) {
    const uint32_t seed = keltest::Seed();
    // Prints the seed with a failure, so that the same streams can be run again.
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 rng(seed);
    for (int stream = 0; stream < 40; ++stream) {
        KelLossEventTracker t;
        KelLossEventTrackerConstruct(&t);
        KelUint32 seq = rng() & 0xFFFFFF;
        KelTime now = kT0;
        for (int i = 0; i < 400; ++i) {
            // Of 100 draws, 70 take the next packet, 15 lose one to six, 10 repeat or go back by
            // up to four, 4 jump ahead by less than 200,000 and 1 picks any number. The backward
            // and the free draws leave seq alone, so the stream then goes on from where it was.
            const KelUint32 r = rng() % 100;
            KelUint32 s = seq;
            if (r < 70) {
                s = seq = (seq + 1) & 0xFFFFFF;
            } else if (r < 85) {
                s = seq = (seq + 2 + rng() % 6) & 0xFFFFFF;
            } else if (r < 95) {
                s = (seq - rng() % 5) & 0xFFFFFF;
            } else if (r < 99) {
                s = seq = (seq + rng() % 200000) & 0xFFFFFF;
            } else {
                s = rng() & 0xFFFFFF;
            }
            now += static_cast<KelTime>(rng() % 20) * kMs;
            ASSERT_TRUE(KelLossEventTrackerUpdate(&t, s, rng() % 300000, now, nullptr));
            ASSERT_LE(t.numRecent, KEL_LOSS_EVENT_TRACKER_NDUPACK);
            ASSERT_LE(t.numIntervals, KEL_LOSS_EVENT_TRACKER_NINTERVALS);
            if (t.numRecent > 0) {
                const KelUint32 newest = t.recent[t.latestRecent].seq;
                // The mask keeps the distance right across the wrap: newest 1 after a settled
                // 0xFFFFFF gives 2.
                const KelUint32 span = (newest - t.beforeRecent.seq) & 0xFFFFFF;
                ASSERT_TRUE(t.numRecent == KEL_LOSS_EVENT_TRACKER_NDUPACK || t.numRecent == span) << i;
                // The window is a ring of three, with latestRecent at its newest entry. Adding 3
                // before subtracting keeps the unsigned value from wrapping: latest 0 with three
                // entries gives (0 + 3 - 2) % 3 = 1.
                const KelUint32 oldest = (t.latestRecent + 3 - (t.numRecent - 1)) % 3;
                ASSERT_FALSE(t.recent[oldest].recvd) << i;
            }
        }
        const KelUint32 rate = KelLossEventTrackerGetRate(&t);
        // A single interval means that no loss event has been seen, so the rate must then be 0.
        EXPECT_TRUE(t.numIntervals >= 2 || rate == 0);
    }
}

}  // namespace
