/*
 * Checks the sequence-number window of the NACK tracker and the sample ring of the latency
 * statistics. The tracker tests mark numbers as received or needed, then compare the public
 * counters, the loss fraction and the feedback items built from the needed numbers. Much of the
 * arithmetic turns on 16-bit sequence numbers wrapping from 65535 to 0. Appending feedback also
 * updates the tracker's transmitted count, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kel/Rtp/KelNackTracker.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// Pairs a tracker with its allocator. The allocator is declared first and so is destroyed last,
// after the destructor body has released the tracker built on it.
struct Tracker {
    KelTestAllocator t;
    KelNackTracker n;
    explicit Tracker(KelUint32 window) { EXPECT_TRUE(KelNackTrackerConstruct(&n, window, t.Get())); }
    ~Tracker() { KelNackTrackerDestruct(&n); }
};

struct Item {
    KelUint16 pid;
    KelUint16 blp;
    bool operator==(const Item &o) const { return pid == o.pid && blp == o.blp; }
};

// Builds the NACK feedback and flattens it to PID and bitmap pairs, one per subpacket, so a test
// can compare the whole result, order included. The call is not a pure read: it counts numbers
// requested for the first time as transmitted.
std::vector<Item> Append(KelNackTracker *n, KelAllocator *a, KelUint32 sender = 1, KelUint32 media = 2) {
    KelVector_KelRtcpSubpacket out;
    KelVectorConstructDefault(&out, a);
    EXPECT_TRUE(KelNackTrackerAppendNackPackets(n, sender, media, &out));
    std::vector<Item> items;
    for (KelRtcpSubpacket *p = out.begin; p != out.end; ++p) {
        KelRtcpRtpfbNack *nack = KelRtcpRtpfbGetNack(KelRtcpSubpacketGetRtpfb(p));
        EXPECT_EQ(sender, nack->sender);
        EXPECT_EQ(media, nack->mediaSource);
        items.push_back({KelRtcpRtpfbNackGetSequenceNumber(nack), KelRtcpRtpfbNackGetLostPacketBitmap(nack)});
    }
    KelVectorDestruct(&out);
    return items;
}

TEST(KelNackTracker, WindowEdges) {
    Tracker t(64);
    EXPECT_TRUE(KelNackTrackerPacketReceived(&t.n, 100));
    // With 100 as the latest and a window of 64, the oldest number still covered is 100 - 63 = 37,
    // so 36 is refused and 37 accepted.
    EXPECT_FALSE(KelNackTrackerPacketReceived(&t.n, 36));
    EXPECT_TRUE(KelNackTrackerPacketReceived(&t.n, 37));
    EXPECT_FALSE(KelNackTrackerSendNack(&t.n, 36));
    EXPECT_EQ(2u, t.n.packetsReceived);
    EXPECT_TRUE(KelNackTrackerPacketReceived(&t.n, 37));  // a duplicate changes nothing
    EXPECT_EQ(2u, t.n.packetsReceived);
    // Earliest goes by sequence order, not arrival: 37 came after 100 yet becomes the earliest.
    EXPECT_EQ(37, t.n.earliestSeqReceived);
}

TEST(KelNackTracker, SendNackAdvancesTheWindow) {
    Tracker t(64);
    KelNackTrackerPacketReceived(&t.n, 100);
    KelNackTrackerPacketReceived(&t.n, 40);
    KelNackTrackerSendNack(&t.n, 50);
    EXPECT_EQ(1u, t.n.packetsNeeded);
    // A NACK for a number ahead of the latest moves the window just as a received packet does: it
    // now covers 87..150.
    EXPECT_TRUE(KelNackTrackerSendNack(&t.n, 150));
    EXPECT_EQ(150, t.n.latestSeqSeen);
    // 37..86 were cleared: 40 and 50 are gone, 100 stays.
    EXPECT_EQ(1u, t.n.packetsReceived);
    EXPECT_EQ(1u, t.n.packetsNeeded);
    EXPECT_TRUE(KelNackTrackerIsSendingNack(&t.n, 150));
    EXPECT_FALSE(KelNackTrackerIsSendingNack(&t.n, 50));
    EXPECT_TRUE(KelNackTrackerSendNack(&t.n, 100));  // already received: nothing to request
    EXPECT_EQ(1u, t.n.packetsNeeded);
}

TEST(KelNackTracker, AppendGroupsPidAndBitmap) {
    Tracker t(64);
    for (KelUint16 s : {10, 11, 13, 30}) {
        ASSERT_TRUE(KelNackTrackerSendNack(&t.n, s));
    }
    // Bit i of the bitmap stands for PID + 1 + i. From PID 10, 11 sets bit 0 and 13 sets bit 2,
    // giving 0x0005; 30 is 20 past the PID, beyond the 16 bits, and starts its own item.
    const std::vector<Item> expected = {{10, 0x0005}, {30, 0}};
    EXPECT_EQ(expected, Append(&t.n, t.t.Get()));
    EXPECT_EQ(4u, KelNackTrackerGetNacksTransmitted(&t.n));
    EXPECT_EQ(expected, Append(&t.n, t.t.Get()));  // requested again, not counted again
    EXPECT_EQ(4u, KelNackTrackerGetNacksTransmitted(&t.n));

    // A needed number that arrives is no longer reported.
    EXPECT_TRUE(KelNackTrackerPacketReceived(&t.n, 13));
    EXPECT_EQ(3u, t.n.packetsNeeded);
    EXPECT_EQ((std::vector<Item>{{10, 0x0001}, {30, 0}}), Append(&t.n, t.t.Get()));
    // PID + 16 still fits the bitmap; PID + 17 opens a new item.
    Tracker u(64);
    for (KelUint16 s : {200, 216, 217}) {
        KelNackTrackerSendNack(&u.n, s);
    }
    // 216 is PID + 16 and lands in bit 15, hence 0x8000.
    EXPECT_EQ((std::vector<Item>{{200, 0x8000}, {217, 0}}), Append(&u.n, u.t.Get()));
    EXPECT_TRUE(KelNackTrackerHasActiveNacks(&u.n));
    KelNackTrackerClearNacks(&u.n, 0, 218);  // cut at the latest seen, which stays
    EXPECT_TRUE(KelNackTrackerIsSendingNack(&u.n, 217));
    EXPECT_FALSE(KelNackTrackerIsSendingNack(&u.n, 216));
    KelNackTrackerClearNack(&u.n, 217);
    EXPECT_FALSE(KelNackTrackerHasActiveNacks(&u.n));
    EXPECT_TRUE(Append(&u.n, u.t.Get()).empty());
}

TEST(KelNackTracker, AcrossTheSequenceWrap) {
    Tracker t(64);
    // The loop must test for inequality: s wraps from 65535 to 0, and s < 6 would be false at the
    // start. It covers 65530..65535 and 0..5, 12 numbers.
    for (KelUint16 s = 65530; s != 6; ++s) {
        ASSERT_TRUE(KelNackTrackerPacketReceived(&t.n, s));
    }
    EXPECT_EQ(65530, t.n.earliestSeqReceived);
    EXPECT_EQ(5, t.n.latestSeqSeen);
    EXPECT_EQ(12u, t.n.packetsReceived);
    EXPECT_EQ(0u, KelNackTrackerGetLossFraction(&t.n));

    // Reordering across the wrap: 65535 late, 3 missing and NACKed.
    Tracker u(64);
    for (KelUint16 s : {65533, 65534, 0, 1, 2, 4}) {
        KelNackTrackerPacketReceived(&u.n, s);
    }
    KelNackTrackerSendNack(&u.n, 65535);
    KelNackTrackerSendNack(&u.n, 3);
    // 3 is four past 65535 modulo 2^16, so it takes bit 3 of that item, 0x0008.
    EXPECT_EQ((std::vector<Item>{{65535, 0x0008}}), Append(&u.n, u.t.Get()));
    // The fraction is scaled by 2^32. 65533..4 spans 8 numbers with 6 received, so 2/8 gives
    // 0x40000000.
    EXPECT_EQ(0x40000000u, KelNackTrackerGetLossFraction(&u.n));  // 2 of 8 missing
    KelNackTrackerPacketReceived(&u.n, 65535);
    // Once 65535 arrives, 3 is the oldest number still needed and becomes a PID itself.
    EXPECT_EQ((std::vector<Item>{{3, 0}}), Append(&u.n, u.t.Get()));
    KelNackTrackerClearNacksBefore(&u.n, 4);
    EXPECT_FALSE(KelNackTrackerHasActiveNacks(&u.n));
}

// Windows that do not divide 2^16 keep every number in a slot of its own
// across the wrap: a NACK before 0 survives the numbers after it.
TEST(KelNackTracker, WindowsOfAnySizeAcrossTheWrap) {
    // With window 1000, first is 65036 and missing is 65161. Indexing by number modulo window
    // would put 65161 and the later 161 both in slot 161, and the second would overwrite the NACK.
    for (KelUint32 window : {1000u, 1024u, 777u, 40u, 32768u}) {
        SCOPED_TRACE(window);
        Tracker t(window);
        const KelUint16 first = static_cast<KelUint16>(65536 - window / 2);
        const KelUint16 missing = static_cast<KelUint16>(first + window / 8);
        KelUint32 received = 0;
        for (KelUint16 s = first; s != 0; ++s) {
            if (s != missing) {
                ASSERT_TRUE(KelNackTrackerPacketReceived(&t.n, s));
                ++received;
            }
        }
        ASSERT_TRUE(KelNackTrackerSendNack(&t.n, missing));
        // Stops at a quarter of the window so that nothing falls out: for 1000, 500 numbers before
        // the wrap and 251 after it span 751, which also fits the resize to 999 below.
        for (KelUint16 s = 0; s <= window / 4; ++s) {
            ASSERT_TRUE(KelNackTrackerPacketReceived(&t.n, s));
            ++received;
        }
        EXPECT_TRUE(KelNackTrackerIsSendingNack(&t.n, missing));
        EXPECT_EQ(1u, t.n.packetsNeeded);
        EXPECT_EQ(received, t.n.packetsReceived);
        EXPECT_EQ((std::vector<Item>{{missing, 0}}), Append(&t.n, t.t.Get()));
        // A resize across the wrap keeps the same entries.
        ASSERT_TRUE(KelNackTrackerResize(&t.n, window - 1));
        EXPECT_TRUE(KelNackTrackerIsSendingNack(&t.n, missing));
        EXPECT_EQ(received, t.n.packetsReceived);
        KelNackTrackerPacketReceived(&t.n, missing);
        EXPECT_FALSE(KelNackTrackerHasActiveNacks(&t.n));
        EXPECT_EQ(0u, KelNackTrackerGetLossFraction(&t.n));
    }
}

TEST(KelNackTracker, LossFractionAndJumps) {
    Tracker t(64);
    EXPECT_EQ(0u, KelNackTrackerGetLossFraction(&t.n));
    // The NACK alone makes 5 the latest number seen, which is why the expected range below ends at
    // 5 although the highest packet received is 4.
    KelNackTrackerSendNack(&t.n, 5);
    EXPECT_EQ(0u, KelNackTrackerGetLossFraction(&t.n));  // nothing received
    KelNackTrackerPacketReceived(&t.n, 1);
    KelNackTrackerPacketReceived(&t.n, 4);
    // 1..5 expected, 2 received.
    EXPECT_EQ(static_cast<KelUint32>((KelUint64{3} << 32) / 5), KelNackTrackerGetLossFraction(&t.n));
    // A jump past the window resets everything, the NACK count included.
    Append(&t.n, t.t.Get());
    EXPECT_EQ(1u, KelNackTrackerGetNacksTransmitted(&t.n));
    // 1000 is 995 past the latest number, far more than the window of 64, so no old entry can
    // remain; only the new packet is counted.
    KelNackTrackerPacketReceived(&t.n, 1000);
    EXPECT_EQ(0u, KelNackTrackerGetNacksTransmitted(&t.n));
    EXPECT_EQ(0u, t.n.packetsNeeded);
    EXPECT_EQ(1u, t.n.packetsReceived);
}

TEST(KelNackTracker, ResizeKeepsTheNewestEntries) {
    Tracker t(64);
    for (KelUint16 s = 0; s < 64; ++s) {
        KelNackTrackerPacketReceived(&t.n, s);
    }
    ASSERT_TRUE(KelNackTrackerResize(&t.n, 128));
    EXPECT_EQ(64u, t.n.packetsReceived);
    EXPECT_EQ(0, t.n.earliestSeqReceived);
    // In the old window of 64 this packet would have pushed out 0; after growing to 128 both fit,
    // so the count rises to 65.
    EXPECT_TRUE(KelNackTrackerPacketReceived(&t.n, 64));
    EXPECT_EQ(65u, t.n.packetsReceived);

    KelNackTrackerSendNack(&t.n, 70);
    ASSERT_TRUE(KelNackTrackerResize(&t.n, 8));  // keeps 63..70
    // Of 63..70, only 63 and 64 were received and 70 is needed; 65..69 are neither.
    EXPECT_EQ(2u, t.n.packetsReceived);
    EXPECT_EQ(1u, t.n.packetsNeeded);
    EXPECT_EQ(63, t.n.earliestSeqReceived);
    EXPECT_TRUE(KelNackTrackerIsSendingNack(&t.n, 70));
    t.t.FailNth(1);
    // A resize that cannot allocate reports false and leaves the window at its former 8.
    EXPECT_FALSE(KelNackTrackerResize(&t.n, 16));
    EXPECT_EQ(8u, KelNackTrackerGetWindowSize(&t.n));

    // Copies are deep.
    KelNackTracker c;
    ASSERT_TRUE(KelNackTrackerConstructCopy(&c, &t.n));
    // Receiving 70 clears the request in the copy only; the original must still be asking for it.
    KelNackTrackerPacketReceived(&c, 70);
    EXPECT_TRUE(KelNackTrackerIsSendingNack(&t.n, 70));
    KelNackTrackerDestruct(&c);

    Tracker e(16);
    ASSERT_TRUE(KelNackTrackerResize(&e.n, 4));  // nothing seen yet
    EXPECT_EQ(4u, KelNackTrackerGetWindowSize(&e.n));
}

TEST(KelLatencyStats, RingAverageAndMaximum) {
    KelTestAllocator a;
    KelLatencyStats s;
    // A capacity of zero is refused with null, and the same storage is then constructed again with
    // a usable capacity.
    EXPECT_EQ(nullptr, KelLatencyStatsConstruct(&s, 0, a.Get()));
    ASSERT_TRUE(KelLatencyStatsConstruct(&s, 60, a.Get()));
    EXPECT_EQ(0, KelLatencyStatsGetAvg(&s));
    KelLatencyStatsPushBack(&s, 1000);
    // Sixty more samples fill the 60 slots and overwrite the 1000, so the average is 600 / 60 =
    // 10.
    for (int i = 0; i < 60; ++i) {
        KelLatencyStatsPushBack(&s, 10);
    }
    EXPECT_EQ(60u, KelLatencyStatsSize(&s));
    EXPECT_EQ(10, KelLatencyStatsAt(&s, 0));  // the first sample was overwritten
    EXPECT_EQ(10, KelLatencyStatsGetAvg(&s));
    // The maximum covers the samples since the last clear, not just those still in the ring, so it
    // outlives the overwritten 1000.
    EXPECT_EQ(1000, KelLatencyStatsGetMax(&s));
    KelLatencyStats c;
    ASSERT_TRUE(KelLatencyStatsConstructCopy(&c, &s));
    KelLatencyStatsClear(&s);
    EXPECT_EQ(0u, KelLatencyStatsSize(&s));
    EXPECT_EQ(0, KelLatencyStatsGetMax(&s));
    // Assigning from the copy taken before the clear brings back the maximum too, though the 1000
    // is no longer among the stored samples.
    ASSERT_TRUE(KelLatencyStatsAssign(&s, &c));
    EXPECT_EQ(1000, KelLatencyStatsGetMax(&s));
    KelLatencyStatsPushBack(&s, -5);
    EXPECT_EQ(1000, KelLatencyStatsGetMax(&s));
    KelLatencyStatsDestruct(&c);
    KelLatencyStatsDestruct(&s);
}

}  // namespace
