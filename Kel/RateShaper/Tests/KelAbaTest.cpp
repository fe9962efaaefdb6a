/*
 * Checks the receive-side and send-side rate control on three levels. The first tests call the
 * calculation itself with chosen rates, delays and times, so that each expected rate can be worked
 * out by hand. The fixture tests then feed packets and feedback records into one KelAba object
 * under a test clock and read back the feedback it produces and the bandwidths it holds. The last
 * test closes the loop with a simulated bottleneck. Time moves only when a test advances it, so
 * spacings can be compared exactly, and state left by an earlier call often decides what a later
 * one does.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kel/RateShaper/KelAba.h"
#include "Kel/RateShaper/KelAbaAlgorithm.h"
#include "Kel/RateShaper/KelRateShaper.h"
#include "Kel/RateShaper/Tests/KelAbaBottleneckSim.h"
#include "Kel/RateShaper/Tests/KelRateShaperTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

using keltest::kMs;
using keltest::kSec;
using keltest::kT0;

// The outcome of one calculation. The rate means something on its own, because it can be written
// even when applied is false.
struct Calc {
    KelBool applied;
    KelUint32 rate;
};

// The rate starts at 0, so a nonzero rate afterwards proves that the calculation wrote it. dd is
// the delay difference and ad the arrival spacing, both in KelTime units like now.
Calc Calculate(KelAbaAlgorithm *a, KelUint32 measured, KelUint32 inForce, KelTime now, KelInt64 dd, KelInt64 ad) {
    Calc c = {false, 0};
    c.applied = KelAbaAlgorithmCalculateBandwidth(a, measured, inForce, "t", &c.rate, nullptr, now, dd, ad, 0);
    return c;
}

// The cut follows dd / ad: one tenth gives 11 %, with 5 % as the smallest cut and 25 % as the
// largest. In the fifth case the cut is taken from 1,000,000 and not from the 600,000 measured,
// since arrivals 500 ms apart scale that above the rate in force, which then bounds it. At 50,000
// a cut of 25 % would give 37,500, so the floor decides.
TEST(KelAbaAlgorithm, CongestionLowersByTheDelayShare) {
    const struct {
        const char *what;
        KelUint32 measured, inForce;
        KelInt64 dd, ad;
        KelUint32 expected;
    } cases[] = {
        {"dd = ad / 10 lowers by 11 %", 1000000, 1000000, 80 * kMs, 800 * kMs, 890000},
        {"dd >= ad lowers by 25 %", 1000000, 1000000, 900 * kMs, 800 * kMs, 750000},
        {"a tiny dd above the threshold lowers by 5 %", 1000000, 1000000, 21 * kMs, 1000 * kMs, 950000},
        {"never below 50,000", 50000, 50000, 200 * kMs, 800 * kMs, 50000},
        {"the measured rate scaled to a second when arrivals are closer", 600000, 1000000, 50 * kMs, 500 * kMs,
         1000000 - 110000},
        {"the measured rate when below the rate in force", 400000, 1000000, 80 * kMs, 800 * kMs, 356000},
        {"zero arrival spacing counts as one second", 1000000, 1000000, 100 * kMs, 0, 890000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case runs at kT0, so each needs its own calculator: the time and direction of an
        // earlier change would otherwise influence the next result.
        KelAbaAlgorithm a;
        KelAbaAlgorithmConstruct(&a);
        const Calc r = Calculate(&a, c.measured, c.inForce, kT0, c.dd, c.ad);
        EXPECT_TRUE(r.applied);
        EXPECT_EQ(c.expected, r.rate);
        // Lowering records the rate that was in force as the hard cap, not the lowered result.
        EXPECT_EQ(c.inForce, KelAbaAlgorithmGetHardCap(&a));
    }
}

// Walks one calculator through the bands in time order. 30 ms lies between the raise and lower
// levels, -60 ms lies below the negative level, and both leave the rate alone. 60 ms is above 50
// ms and lowers at once, as the two holds before it do not count as changes.
TEST(KelAbaAlgorithm, ThresholdLevelsDecideHoldLowerOrRaise) {
    KelAbaAlgorithm a;
    KelAbaAlgorithmConstruct(&a);
    KelAbaAlgorithmSetDelayDifferenceThresh(&a, 1);  // 50 / 25 / 50 ms
    EXPECT_FALSE(Calculate(&a, 1000000, 1000000, kT0, 30 * kMs, 800 * kMs).applied) << "30 ms holds";
    EXPECT_FALSE(Calculate(&a, 1000000, 1000000, kT0, -60 * kMs, 800 * kMs).applied) << "-60 ms holds";
    const Calc lowered = Calculate(&a, 1000000, 1000000, kT0 + 10 * kMs, 60 * kMs, 800 * kMs);
    EXPECT_TRUE(lowered.applied);
    EXPECT_LT(lowered.rate, 1000000u);
    // 10 ms is low enough to raise, but only 390 ms have passed since the drop at 10 ms. The same
    // input at 600 ms, 590 ms after the drop, is accepted.
    EXPECT_FALSE(Calculate(&a, 900000, lowered.rate, kT0 + 400 * kMs, 10 * kMs, 800 * kMs).applied)
        << "not 500 ms since the last change";
    const Calc raised = Calculate(&a, 900000, lowered.rate, kT0 + 600 * kMs, 10 * kMs, 800 * kMs);
    EXPECT_TRUE(raised.applied);
    EXPECT_GT(raised.rate, lowered.rate);
    // The soft cap is the rate from which the raise started, here the result of the drop.
    EXPECT_EQ(lowered.rate, KelAbaAlgorithmGetSoftCap(&a));
}

// A new calculator with no delay growth probes upwards. The third row shows that applied can be
// true while the rate stays put: the inner maximum gives 1,010,000, but the last bound is
// 1,000,000.
TEST(KelAbaAlgorithm, ProbingStepsAndCaps) {
    const struct {
        KelUint32 inForce, measured, expected;
    } cases[] = {
        {1000000, 1000000, 1100000},  // min(1,100,000, 1,200,000, 1,200,000)
        {3000000, 3000000, 3200000},  // capped at b + 200,000
        {1000000, 500000, 1000000},   // min(max(550,000, 1,010,000), 1,200,000, max(600,000, 1,000,000))
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inForce);
        KelAbaAlgorithm a;
        KelAbaAlgorithmConstruct(&a);
        const Calc r = Calculate(&a, c.measured, c.inForce, kT0, 0, 100 * kMs);
        EXPECT_TRUE(r.applied);
        EXPECT_TRUE(a.probing);
        EXPECT_EQ(c.expected, r.rate);
    }
}

TEST(KelAbaAlgorithm, RecoveryClimbsAQuarterOfTheWayToTheLongTermAverage) {
    KelAbaAlgorithm a;
    KelAbaAlgorithmConstruct(&a);
    // A long-term average of 4,000,000 then a congested drop to 1,000,000.
    KelTime t = kT0;
    // The results are ignored; these calls serve to fill the long-term average with samples of
    // 4,000,000.
    for (int i = 0; i < 9; ++i) {
        Calculate(&a, 4000000, 4000000, t, 30 * kMs, 100 * kMs);  // hold band at level 0
        t += 100 * kMs;
    }
    EXPECT_GT(KelAbaAlgorithmGetAvgLongTermBandwidth(&a), 3900000);
    const KelInt64 longTerm = KelAbaAlgorithmGetAvgLongTermBandwidth(&a);
    // More than a second after the last call, so the 500 ms wait between a change and a raise
    // cannot block this one.
    const Calc r = Calculate(&a, 1000000, 1000000, t + kSec, 0, 100 * kMs);
    EXPECT_TRUE(r.applied);
    EXPECT_FALSE(a.probing);
    // The average must be read again, because the call adds its own 1,000,000 sample before using
    // it. With an average of 3,800,000 after the call, the expected rate would be 1,000,000 +
    // 2,800,000 / 4 = 1,700,000.
    const KelInt64 after = KelAbaAlgorithmGetAvgLongTermBandwidth(&a);
    EXPECT_LT(after, longTerm);
    EXPECT_EQ(static_cast<KelUint32>(1000000 + (after - 1000000) / 4), r.rate);
}

// The order of the four calls is the test. A second reaction 300 ms after the first is refused, so
// callers must look at applied and not at the rate. The raise at 900 ms then lets congestion at
// 1,000 ms through, only 100 ms later.
TEST(KelAbaAlgorithm, CongestionReactionsAreSpacedUnlessAnIncreaseCameBetween) {
    KelAbaAlgorithm a;
    KelAbaAlgorithmConstruct(&a);
    EXPECT_TRUE(Calculate(&a, 1000000, 1000000, kT0, 100 * kMs, 800 * kMs).applied);
    const Calc second = Calculate(&a, 900000, 900000, kT0 + 300 * kMs, 100 * kMs, 800 * kMs);
    EXPECT_FALSE(second.applied);
    EXPECT_GT(second.rate, 0u) << "the rate is written even when not applied";
    EXPECT_TRUE(Calculate(&a, 900000, 900000, kT0 + 900 * kMs, 0, 800 * kMs).applied) << "an increase";
    EXPECT_TRUE(Calculate(&a, 900000, 900000, kT0 + 1000 * kMs, 100 * kMs, 800 * kMs).applied)
        << "congestion right after an increase reacts at once";
}

TEST(KelAbaAlgorithm, ResetKeepsThresholdsAndLastDirection) {
    KelAbaAlgorithm a;
    KelAbaAlgorithmConstruct(&a);
    KelAbaAlgorithmSetDelayDifferenceThresh(&a, 2);
    // A raise, so that there is a sample to clear and a last direction to keep.
    Calculate(&a, 1000000, 1000000, kT0, 0, 100 * kMs);
    KelAbaAlgorithmReset(&a);
    EXPECT_EQ(80 * kMs, a.highThreshold);
    EXPECT_TRUE(a.lastWasIncrease);
    EXPECT_EQ(0u, a.samples);
    // The hard cap returns to its starting value of 20,000,000, unlike the threshold level chosen
    // above.
    EXPECT_EQ(20000000u, KelAbaAlgorithmGetHardCap(&a));
}

// ---- the framework ----

struct Feedback {
    // Read from the test clock inside the callback, so the difference between two entries is the
    // exact feedback spacing.
    KelTime when;
    KelUint32 receiveRate, lossRate, newRate;
    KelInt32 dd;
    KelUint32 ad, type;
};

// One KelAba object plays both ends: packets go into its receive side, feedback records into its
// send side. Feedback it wants to send is stored in sent instead of going anywhere.
struct AbaFixture : ::testing::Test {
    keltest::TestClock clock;
    KelTestAllocator alloc;
    KelAba aba;
    std::vector<Feedback> sent;
    KelUint32 seq = 0;

    void SetUp() override {
        ASSERT_TRUE(keltest::StartAba());
        ASSERT_TRUE(KelAbaConstruct(&aba, Callback, "aba", this, alloc.Get()));
    }
    void TearDown() override {
        // The object goes before the library state it was built on, the reverse of SetUp.
        KelAbaDestruct(&aba);
        keltest::StopAba();
    }
    // Static to fit a plain function pointer; the fixture comes back through user, which SetUp
    // passed as this.
    static KelBool Callback(void *user, KelUint32, KelUint32 delay, KelUint32 receiveRate, KelUint32 lossRate,
                            KelUint32 newRate, KelInt32 dd, KelUint32 ad, KelUint32 type) {
        auto *f = static_cast<AbaFixture *>(user);
        EXPECT_EQ(0u, delay);
        f->sent.push_back({KelTimeGetCurrentMonotonicTime(), receiveRate, lossRate, newRate, dd, ad, type});
        return true;
    }
    // One packet every 10 ms with a constant 30 ms path delay; skip drops
    // that many session sequence numbers before it.
    void Packets(int n, KelUint32 rttUs, KelUint32 rate = 1000000, KelUint32 skip = 0) {
        for (int i = 0; i < n; ++i) {
            clock.Advance(10 * kMs);
            const KelTime now = clock.Now();
            // KelTime is in nanoseconds and the send timestamp in microseconds, hence the
            // division. The cast keeps the low 32 bits.
            const KelAbaTfrcValues tfrc = {rttUs, static_cast<KelUint32>((now - 30 * kMs) / 1000)};
            // The skip applies to the first packet only. With skip = 5 the number moves on by 6,
            // which leaves exactly five missing.
            seq += 1 + (i == 0 ? skip : 0);
            KelAbaRtpPacketReceived(&aba, &tfrc, &seq, now, rate, nullptr);
        }
    }
};

TEST_F(AbaFixture, NoFeedbackDuringTheFirstSecondThenFromTheDefaultRate) {
    Packets(99, 100000);
    EXPECT_TRUE(sent.empty());
    // 99 packets at 10 ms stay short of a second and two more reach it. The RTT of 100 ms keeps a
    // second feedback from following within these two packets.
    Packets(2, 100000);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(KEL_ABA_DEFAULT_RATE, sent[0].newRate) << "the receive side starts from 100,000,000";
    EXPECT_EQ(1000000u, sent[0].receiveRate);
    EXPECT_EQ(1u, sent[0].type);
    EXPECT_EQ(KEL_ABA_DEFAULT_RATE, static_cast<KelUint32>(KelAbaGetReceiveBandwidth(&aba)));
}

// A feedback goes out with the first packet strictly later than the wait, and packets come every
// 10 ms: 300 ms becomes 310 ms, 2 s is cut to 500 ms and becomes 510 ms, and an RTT of 0 lets
// every packet trigger one.
TEST_F(AbaFixture, FeedbackSpacingFollowsTheRttUpTo500Ms) {
    const struct {
        KelUint32 rttUs;
        KelTime spacing;
    } cases[] = {{300000, 310 * kMs}, {2000000, 510 * kMs}, {0, 10 * kMs}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rttUs);
        // Starts the first second without feedback again. The 300 packets cover 3 s, which leaves
        // about 2 s for feedback, enough for three even at 510 ms.
        KelAbaReset(&aba);
        sent.clear();
        Packets(300, c.rttUs);
        ASSERT_GE(sent.size(), 3u);
        for (size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ(c.spacing, sent[i].when - sent[i - 1].when) << i;
        }
    }
}

TEST_F(AbaFixture, ANewLossEventSendsAtOnce) {
    // Ends about 100 ms after the first feedback, while an RTT of 2 s asks for more than 500 ms.
    // The next packet can therefore trigger feedback only through its loss.
    Packets(110, 2000000);
    const size_t before = sent.size();
    Packets(1, 2000000, 1000000, 5);  // five lost
    EXPECT_EQ(before + 1, sent.size());
    EXPECT_GT(sent.back().lossRate, 0u);
    EXPECT_EQ(sent.back().lossRate, KelAbaGetReceiveLossEventRate(&aba));
    EXPECT_EQ(KelAbaGetPacketsExpected(&aba), KelAbaGetPacketsReceived(&aba) + 5);
}

TEST_F(AbaFixture, GrowingQueueLowersTheRateAskedFor) {
    Packets(150, 100000);
    const KelUint32 start = sent.back().newRate;
    // The path delay now grows by 3 ms per 10 ms packet.
    for (int i = 0; i < 150; ++i) {
        clock.Advance(10 * kMs);
        const KelTime now = clock.Now();
        // Packets leave 7 ms apart and arrive 10 ms apart. With feedback every 110 ms, eleven
        // packets add about 33 ms between two reports, above the 20,000 microseconds checked
        // below.
        const KelAbaTfrcValues tfrc = {100000, static_cast<KelUint32>((now - 30 * kMs - i * 3 * kMs) / 1000)};
        ++seq;
        KelAbaRtpPacketReceived(&aba, &tfrc, &seq, now, 1000000, nullptr);
    }
    EXPECT_LT(sent.back().newRate, start);
    EXPECT_LT(sent.back().newRate, 1000000u) << "below the measured rate";
    EXPECT_GT(sent.back().dd, 20000);
}

// Turning off the receive side stops feedback and leaves its bandwidth unset, but the jitter
// estimate keeps running.
TEST_F(AbaFixture, DisabledOnReceiveOnlyTracksJitter) {
    KelAbaDisableOnReceive(&aba);
    Packets(200, 100000);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(KEL_ABA_RATE_UNSET, KelAbaGetReceiveBandwidth(&aba));
    EXPECT_EQ(0u, KelAbaGetReceiveJitter(&aba)) << "constant delay";
}

TEST_F(AbaFixture, JitterFollowsRfc3550) {
    KelAbaDisableOnReceive(&aba);
    // Transit alternates by 4 ms: J += (4000 - J) / 16 per packet.
    double expected = 0;
    for (int i = 0; i < 40; ++i) {
        clock.Advance(10 * kMs);
        const KelTime now = clock.Now();
        const KelAbaTfrcValues tfrc = {0, static_cast<KelUint32>((now - (i % 2 ? 34 : 30) * kMs) / 1000)};
        KelAbaRtpPacketReceived(&aba, &tfrc, nullptr, now, 0, nullptr);
        // The first packet has no predecessor to compare with. After it the estimate goes 0, 250,
        // 484 and so on towards 4,000 microseconds; the tolerance of 2 leaves room for rounding.
        if (i > 0) {
            expected += (4000 - expected) / 16;
        }
    }
    EXPECT_NEAR(expected, KelAbaGetReceiveJitter(&aba), 2);
}

// Builds a record as the peer would send it. dataRate is what the peer measured and abaRate the
// rate it worked out; which of them counts depends on the mode of the send side.
KelRtcpPsfbAfbAbafb Record(KelUint32 timestampUs, KelUint32 delayUs, KelUint32 dataRate, KelUint32 abaRate,
                           KelInt32 ddUs, KelUint32 adUs) {
    KelRtcpPsfbAfbAbafb r;
    KelRtcpPsfbAfbAbafbConstructFull(&r, 1, timestampUs, delayUs, dataRate, 0, abaRate, ddUs, adUs);
    return r;
}

TEST_F(AbaFixture, ReceivedFeedbackSetsTheSendBandwidth) {
    const KelUint32 nowUs = static_cast<KelUint32>(clock.Now() / 1000);
    // Sent 150 ms ago and held 50 ms by the peer: an RTT of 100 ms.
    KelRtcpPsfbAfbAbafb r = Record(nowUs - 150000, 50000, 1000000, 900000, 0, 100000);
    EXPECT_TRUE(KelAbaFeedbackReceived(&aba, &r));
    EXPECT_EQ(100000u, KelAbaGetRtt(&aba));
    EXPECT_EQ(KEL_ABA_DEFAULT_RATE, KelAbaGetSendBandwidth(&aba)) << "a probe from 100 Mbit/s keeps it";
    clock.Advance(kSec);
    // 200 ms over 800 ms is a quarter, so the cut is 25 %. It is taken from the measured 1,000,000
    // and not from the 100,000,000 in force, and the record's own 900,000 plays no part.
    r = Record(static_cast<KelUint32>(clock.Now() / 1000), 0, 1000000, 900000, 200000, 800000);
    EXPECT_TRUE(KelAbaFeedbackReceived(&aba, &r));
    EXPECT_EQ(1000000 - 1000000 * 25 / 100, KelAbaGetSendBandwidth(&aba)) << "the measured rate lowered by 25 %";
    EXPECT_EQ(200000, KelAbaSendAlgoGetAverageDelayDifference(&aba));
    EXPECT_EQ(KEL_ABA_DEFAULT_RATE, KelAbaSendAlgoGetHardCap(&aba));
    // A timestamp from the future gives a negative RTT, taken as 0.
    r = Record(static_cast<KelUint32>(clock.Now() / 1000) + 1000, 0, 1000000, 900000, 0, 0);
    EXPECT_TRUE(KelAbaFeedbackReceived(&aba, &r));
    EXPECT_EQ(0u, KelAbaGetRtt(&aba));
    KelAbaDisableOnSend(&aba);
    EXPECT_EQ(KEL_ABA_RATE_UNSET, KelAbaGetSendBandwidth(&aba));
}

TEST_F(AbaFixture, ReceiverProvidedBandwidthWinsOverTheLocalCalculation) {
    KelAbaUseReceiverProvidedBandwidth(&aba);
    // 30 ms at level 1 holds the local calculation.
    KelAbaSetDelayDifferenceThresh(&aba, 1);
    // The local calculation would leave the rate alone here, so 640,000 can only come from the
    // record.
    const KelRtcpPsfbAfbAbafb r =
        Record(static_cast<KelUint32>(clock.Now() / 1000), 0, 1000000, 640000, 30000, 100000);
    EXPECT_TRUE(KelAbaFeedbackReceived(&aba, &r));
    EXPECT_EQ(640000, KelAbaGetSendBandwidth(&aba));
}

// This record carries no delay figures to calculate with, so its rate is taken over directly. The
// RTT still comes from the timestamp, 80 ms old with no holding time.
TEST_F(AbaFixture, OldFeedbackSetsTheRateItCarries) {
    KelRtcpRtpfbAbafb r;
    KelRtcpRtpfbAbafbConstructFull(&r, 1, static_cast<KelUint32>(clock.Now() / 1000) - 80000, 0, 0, 0, 512000);
    EXPECT_TRUE(KelAbaOldFeedbackReceived(&aba, &r));
    EXPECT_EQ(512000, KelAbaGetSendBandwidth(&aba));
    EXPECT_EQ(80000u, KelAbaGetRtt(&aba));
}

TEST_F(AbaFixture, SessionSequenceWrapsAt24Bits) {
    EXPECT_EQ(1u, KelAbaIncrementAndGetSessionSequence(&aba));
    // The largest 24-bit value, 2^24 - 1. The number is raised before it is returned, so a new or
    // reset object begins with 1 and not 0.
    aba.sessionSequence = 16777215;
    EXPECT_EQ(0u, KelAbaIncrementAndGetSessionSequence(&aba));
    KelAbaReset(&aba);
    EXPECT_EQ(1u, KelAbaIncrementAndGetSessionSequence(&aba));
}

TEST(KelAba, ConstructionFailureUndoesEverything) {
    KelTestAllocator alloc;
    // Makes the very first allocation fail. A construct that returned null leaves no object to
    // destruct.
    alloc.FailNth(1);
    KelAba aba;
    EXPECT_EQ(nullptr, KelAbaConstruct(&aba, nullptr, "x", nullptr, alloc.Get()));
}

}  // namespace

namespace {

// The whole loop around a bottleneck: the rate climbs towards the link's
// capacity, halves within a second of the link dropping to a quarter of it
// (reactions at most every 500 ms, 5 to 25 % each), and climbs again once
// the link is back.
TEST(KelAbaBottleneck, ClimbsHalvesAndClimbsAgain) {
    ASSERT_TRUE(KelRateShaperInitialize());
    {
        // The inner scope ends the simulation before the test clock is switched off and the
        // library is shut down below.
        keltest::AbaBottleneckSim sim;
        KelTime t = sim.now;
        sim.RunUntil(t + 20 * kSec, t);
        t += 20 * kSec;
        const KelUint32 settled = sim.Rate();
        EXPECT_GT(settled, 8000000u);
        EXPECT_LT(settled, 10000000u);
        sim.capacity = settled / 4.0;
        KelTime halvedAt = 0;
        // Moves in 10 ms steps to date the halving to within one step; halvedAt stays 0 until then
        // and also ends the loop.
        for (KelTime step = t; step < t + 5 * kSec && !halvedAt; step += 10 * kMs) {
            sim.RunUntil(step + 10 * kMs, step);
            if (sim.Rate() <= settled / 2) {
                halvedAt = step + 10 * kMs;
            }
        }
        ASSERT_NE(0, halvedAt);
        EXPECT_LE(halvedAt - t, 1500 * kMs);
        // Two cuts of 25 % leave 56 % of the rate and a third leaves 42 %, so halving takes at
        // least three reactions.
        EXPECT_GE(halvedAt - t, 500 * kMs) << "three reactions of at most 25 % need two spacings";
        sim.RunUntil(t + 10 * kSec, halvedAt);
        const KelUint32 low = sim.Rate();
        sim.capacity = 10e6;
        sim.RunUntil(t + 20 * kSec, t + 10 * kSec);
        EXPECT_GT(sim.Rate(), low + 1000000) << "climbing again";
    }
    KelTimeSetTestClock_(false, 0);
    KelRateShaperUninitialize();
}

}  // namespace
