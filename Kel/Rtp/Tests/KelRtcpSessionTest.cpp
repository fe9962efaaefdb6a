// RTCP members and sessions: reception statistics against hand-worked
// RFC 3550 figures, and two sessions back to back on the test clock (reports,
// round trips, SDES, BYE, timeouts and AVPF early feedback).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Kel/Os/KelTimer.h"
#include "Kel/Rtp/KelRtcpSession.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestTimerSupport.h"

namespace {

// KelTime counts nanoseconds here. The clock starts at 1000 s rather than 0, so a time that was
// never set can't be mistaken for the current one.
constexpr KelTime kStart = KelTime{1000} * 1000000000;
constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;

// While a Clock lives, time stands still except where a test calls KelTimeAdvanceTestClock_, which
// is what lets the tests below assert exact times and intervals.
struct Clock {
    Clock() { KelTimeSetTestClock_(true, kStart); }
    ~Clock() { KelTimeSetTestClock_(false, 0); }
};

struct Modules {
    Modules() { EXPECT_TRUE(KelRtpInitialize()); }
    ~Modules() { KelRtpUninitialize(); }
};

// The header is returned by value after being constructed with the allocator, so the caller has to
// pass it to KelRtpHeaderDestruct once the packet has been handed over.
KelRtpHeader Header(KelAllocator *a, KelUint32 ssrc, KelUint16 seq, KelUint32 ts) {
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, a);
    h.sourceId = ssrc;
    h.sequenceNumber = seq;
    h.timestamp = ts;
    return h;
}

// ---- members ----

struct MemberTest : ::testing::Test {
    // Fixture members are built in this order and destroyed in reverse: the allocator goes first,
    // then the clock is given back, and the module is uninitialized last.
    Modules modules;
    Clock clock;
    KelTestAllocator alloc;
    KelAllocator *a = alloc.Get();

    // No arrival time is passed in, so a packet arrives at whatever the test clock shows. Tests
    // that leave ts at 0 look at sequence numbers and ignore jitter.
    void Receive(KelRtcpRemoteMember *m, KelUint16 seq, KelUint32 ts = 0) {
        KelRtpHeader h = Header(a, m->ssrc.value, seq, ts);
        KelRtcpRemoteMemberUpdateFromRtp(m, &h);
        KelRtpHeaderDestruct(&h);
    }
    // Taking a block closes the reporting interval: a second call without a Receive in between
    // makes the populate call return false and fails the expectation here.
    KelRtcpReportBlock Block(KelRtcpRemoteMember *m) {
        KelRtcpReportBlock b;
        KelRtcpReportBlockConstructDefault(&b);
        EXPECT_TRUE(KelRtcpRemoteMemberPopulateReportBlock(m, &b));
        return b;
    }
};

// Expected packets are the highest minus the first sequence number plus one, and loss is expected
// minus received. For 10, 11, 14, 15 that is 6 expected, 4 received, 2 lost, and a fraction of 2 *
// 256 / 6 = 85. For 65534 to 1 the wrap adds 65536, giving 65537 and 4 expected. For 5, 5, 6, 6 it
// is 2 - 4 = -2, while the unsigned fraction stays at 0.
TEST_F(MemberTest, ReportBlocksFollowTheSequenceNumbers) {
    struct Case {
        const char *name;
        std::vector<KelUint16> seqs;
        KelUint32 extendedMax;
        KelInt32 cumulativeLost;
        KelUint8 fraction;
    } cases[] = {
        {"wrap raises the cycles", {65534, 65535, 0, 1}, 65537, 0, 0},
        {"a gap of two in six", {10, 11, 14, 15}, 15, 2, 2 * 256 / 6},
        {"duplicates never give negative loss", {5, 5, 6, 6}, 6, -2, 0},
        {"a jump is not the new maximum", {100, 101, 5101}, 101, -1, 0},
        {"the packet after a jump restarts there", {100, 101, 5101, 5102}, 5102, 0, 0},
    };
    // In the jump case 5101 counts as received but does not move the maximum, so 2 expected minus
    // 3 received gives -1. When 5102 follows directly, the statistics start over there and the gap
    // of 5000 is not reported as loss.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelRtcpRemoteMember m;
        // A fresh member for each case keeps the base sequence number and counts of one case out
        // of the next.
        ASSERT_TRUE(KelRtcpRemoteMemberConstruct(&m, 7, 90000, a));
        for (KelUint16 s : c.seqs) {
            Receive(&m, s);
        }
        KelRtcpReportBlock b = Block(&m);
        EXPECT_EQ(c.extendedMax, b.extendedSequenceNumber);
        EXPECT_EQ(c.cumulativeLost, KelRtcpReportBlockGetPacketsLost(&b));
        EXPECT_EQ(c.fraction, b.lossFraction);
        EXPECT_FALSE(KelRtcpRemoteMemberPopulateReportBlock(&m, &b)) << "no RTP since the last block";
        KelRtcpRemoteMemberDestruct(&m);
    }
}

TEST_F(MemberTest, NegativeCumulativeLossIsWrittenAs24Bits) {
    KelRtcpRemoteMember m;
    ASSERT_TRUE(KelRtcpRemoteMemberConstruct(&m, 7, 90000, a));
    Receive(&m, 1);
    // The repeated packet makes 2 received against 1 expected, so the loss is -1, which is
    // 0xFFFFFF in the 24-bit two's complement field of the report block.
    Receive(&m, 1);
    KelRtcpReportBlock b = Block(&m);
    EXPECT_EQ(0xFFFFFFu, b.packetsLost);
    KelRtcpRemoteMemberDestruct(&m);
}

TEST_F(MemberTest, JitterOfEvenlySpacedPacketsStaysZeroAndGrowsWithSkew) {
    KelRtcpRemoteMember m;
    ASSERT_TRUE(KelRtcpRemoteMemberConstruct(&m, 7, 90000, a));
    for (KelUint16 i = 0; i < 10; ++i) {
        Receive(&m, i, 3000u * i);
        // At 90 kHz 3000 ticks last 33.33 ms. The integer sum is 33 * 1000000 + 333333 = 33333333
        // ns, a fraction of a nanosecond short of the exact spacing, which is why the checks allow
        // a jitter of 1 instead of demanding 0.
        KelTimeAdvanceTestClock_(KelTime{100} / 3 * kMs + kMs / 3);
    }
    EXPECT_LE(Block(&m).jitter, 1u);
    // One packet 10 ms late: D = 900 ticks, jitter += 900/16.
    KelTimeAdvanceTestClock_(10 * kMs);
    // The loop has already advanced the clock by one full spacing after packet 9, so the extra 10
    // ms is exactly how late this packet is. Jitter carries over from the block taken above; it
    // does not restart with each interval.
    Receive(&m, 10, 30000);
    EXPECT_NEAR(900.0 / 16, Block(&m).jitter, 2);
    // Timestamps half the clock apart from a hostile peer wrap, they do not overflow.
    Receive(&m, 11, 0x80000000u);
    Receive(&m, 12, 0);
    KelRtcpRemoteMemberDestruct(&m);

    // The first packet only sets the transit, whatever the peer's timestamp
    // base: evenly spaced packets keep the jitter at 0 from the start.
    ASSERT_TRUE(KelRtcpRemoteMemberConstruct(&m, 8, 90000, a));
    for (KelUint16 i = 0; i < 3; ++i) {
        // With a base this large, comparing the first packet against a transit of 0 would leave a
        // huge jitter that three packets could not decay.
        Receive(&m, i, 0x9ABCDEF0u + 3000u * i);
        KelTimeAdvanceTestClock_(KelTime{100} / 3 * kMs + kMs / 3);
    }
    EXPECT_LE(Block(&m).jitter, 1u);
    KelRtcpRemoteMemberDestruct(&m);
}

TEST_F(MemberTest, SenderReportAdvancesTheAssociatedTimes) {
    KelRtcpLocalMember m;
    ASSERT_TRUE(KelRtcpLocalMemberConstruct(&m, 9, 90000, a));
    KelRtcpSr sr;
    KelRtcpSrConstructDefault(&sr, a);
    KelRtpHeader h = Header(a, 9, 1, 777);
    // The 100 is the octet count that the sender report must add up; the header is reused for
    // later packets because only the fact that RTP was sent matters there.
    KelRtcpLocalMemberUpdateFromRtp(&m, &h, nullptr, 100, KEL_TIME_INFINITE);
    ASSERT_TRUE(KelRtcpLocalMemberPopulateSr(&m, &sr));
    EXPECT_EQ(0u, sr.ntpTimestamp) << "never associated";
    // Without an association there is no mapping from clock to RTP time, so the report falls back
    // on the timestamp of the last packet sent.
    EXPECT_EQ(777u, sr.rtpTimestamp);
    EXPECT_EQ(1u, sr.senderPacketCount);
    EXPECT_EQ(100u, sr.senderOctetCount);

    // The upper 32 bits are seconds and the lower 32 a binary fraction, so this value ends in half
    // a second. Adding 1.5 s later has to carry from the fraction into the seconds.
    const KelUint64 ntp = (KelUint64{3900000000u} << 32) | 0x80000000u;
    KelRtcpLocalMemberAssociateTimestamp(&m, 1000, ntp);
    // A sender report needs RTP sent since the previous one, so every successful populate in this
    // test is preceded by an update.
    KelRtcpLocalMemberUpdateFromRtp(&m, &h, nullptr, 50, KEL_TIME_INFINITE);
    ASSERT_TRUE(KelRtcpLocalMemberSetProfileSpecificExtCStrLen(&m, "abcd", 4, false));
    KelTimeAdvanceTestClock_(kSec + kSec / 2);
    ASSERT_TRUE(KelRtcpLocalMemberPopulateSr(&m, &sr));
    // 3 << 31 is 1.5 * 2^32, the 1.5 s the clock moved. The same span is 1.5 * 90000 = 135000 RTP
    // ticks on top of the associated 1000.
    EXPECT_EQ(ntp + (KelUint64{3} << 31), sr.ntpTimestamp);
    EXPECT_EQ(1000u + 135000u, sr.rtpTimestamp);
    EXPECT_EQ(4u, sr.profileSpecificExt.length);
    // Populating the report moves the extension out of the member, so it is sent once.
    EXPECT_FALSE(KelRtcpLocalMemberHasProfileSpecificExt(&m));
    EXPECT_FALSE(KelRtcpLocalMemberPopulateSr(&m, &sr)) << "no RTP since the last SR";

    // Hours after the association the NTP time still advances correctly.
    KelRtcpLocalMemberUpdateFromRtp(&m, &h, nullptr, 50, KEL_TIME_INFINITE);
    // Three hours are about 1.08e13 ns; shifting that left by 32 before dividing would not fit in
    // 64 bits, so this span catches a conversion that overflows after a few seconds.
    KelTimeAdvanceTestClock_(3 * 3600 * kSec);
    ASSERT_TRUE(KelRtcpLocalMemberPopulateSr(&m, &sr));
    EXPECT_EQ(ntp + (KelUint64{3} << 31) + (KelUint64{3 * 3600} << 32), sr.ntpTimestamp);
    KelRtpHeaderDestruct(&h);
    KelRtcpSrDestruct(&sr);
    KelRtcpLocalMemberDestruct(&m);
}

TEST_F(MemberTest, RoundTripFromAnEchoedReport) {
    KelRtcpLocalMember m;
    ASSERT_TRUE(KelRtcpLocalMemberConstruct(&m, 9, 90000, a));
    EXPECT_EQ(KEL_TIME_INFINITE, KelRtcpLocalMemberCalculateRoundTripTime(&m, 5, 5)) << "never associated";
    const KelUint64 ntp = (KelUint64{0x1234FFFFu} << 32);  // just before the low 16 bits of seconds wrap
    KelRtcpLocalMemberAssociateTimestamp(&m, 0, ntp);
    // The echoed value is the middle 32 bits of the NTP time: the low 16 bits of the seconds and
    // the top 16 of the fraction, here 0xFFFF0000.
    const KelUint32 lsr = static_cast<KelUint32>(ntp >> 16);
    KelTimeAdvanceTestClock_(3 * kSec);  // the SR went out, the peer held it 2.5 s
    // The delay is in units of 1/65536 s, so 2.5 s is 163840.
    const KelUint32 dlsr = 5 * 65536 / 2;
    // Three seconds later the middle bits read 0x00020000. Subtracting 0xFFFF0000 modulo 2^32
    // gives 0x00030000, or 3 s, and taking off the 2.5 s held leaves 0.5 s. Signed or wider
    // arithmetic would go wrong at this wrap.
    const KelTime rtt = KelRtcpLocalMemberCalculateRoundTripTime(&m, lsr, dlsr);
    EXPECT_NEAR(static_cast<double>(kSec / 2), static_cast<double>(rtt), 1e5);
    // A zero in either field is how a peer says it has not received a sender report yet, so no
    // round trip can be computed from it.
    EXPECT_EQ(KEL_TIME_INFINITE, KelRtcpLocalMemberCalculateRoundTripTime(&m, 0, dlsr));
    EXPECT_EQ(KEL_TIME_INFINITE, KelRtcpLocalMemberCalculateRoundTripTime(&m, lsr, 0));

    KelRtcpRemoteMember r;
    ASSERT_TRUE(KelRtcpRemoteMemberConstruct(&r, 7, 90000, a));
    KelRtcpRemoteMemberUpdateRoundTripTime(&r, 80 * kMs);
    EXPECT_EQ(80 * kMs, KelRtcpRemoteMemberGetRoundTripTime(&r));
    // The first sample is taken as it is; later ones move the average by an eighth of the
    // difference: 80 + (160 - 80) / 8 = 90 ms.
    KelRtcpRemoteMemberUpdateRoundTripTime(&r, 160 * kMs);
    EXPECT_EQ(90 * kMs, KelRtcpRemoteMemberGetRoundTripTime(&r));
    KelRtcpRemoteMemberDestruct(&r);
    KelRtcpLocalMemberDestruct(&m);
}

TEST_F(MemberTest, SdesItemsAndFirSequence) {
    KelRtcpLocalMember m;
    ASSERT_TRUE(KelRtcpLocalMemberConstruct(&m, 9, 90000, a));
    KelBool changed = false;
    EXPECT_TRUE(KelRtcpLocalMemberSetSdesItem(&m, KEL_RTCP_SDES_CNAME, "me@here", &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(KelRtcpLocalMemberSetSdesItem(&m, KEL_RTCP_SDES_CNAME, "me@here", &changed));
    EXPECT_FALSE(changed);
    // An SDES item carries its length in one byte, so 255 characters is the longest text that can
    // be written and 256 is refused.
    EXPECT_FALSE(KelRtcpLocalMemberSetSdesItem(&m, KEL_RTCP_SDES_NAME, std::string(256, 'x').c_str(), &changed));
    // Setting an empty text removes the item and counts as a change; as CNAME was the only item,
    // the member then has no SDES at all.
    EXPECT_TRUE(KelRtcpLocalMemberSetSdesItem(&m, KEL_RTCP_SDES_CNAME, "", &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(KelRtcpLocalMemberHasSdes(&m));
    KelRtcpLocalMemberDestruct(&m);

    KelRtcpRemoteMember r;
    ASSERT_TRUE(KelRtcpRemoteMemberConstruct(&r, 7, 90000, a));
    EXPECT_EQ(0, KelRtcpRemoteMemberStartFir(&r));
    // The call returns the number for this request and then steps it. The first returned 0, these
    // 255 use up 1 to 255, and the 8-bit counter is back at 0 for the next.
    for (int i = 0; i < 255; ++i) {
        KelRtcpRemoteMemberStartFir(&r);
    }
    EXPECT_EQ(0, KelRtcpRemoteMemberStartFir(&r)) << "the 257th request";
    KelRtcpRemoteMemberDestruct(&r);
}

// ---- two sessions back to back ----

struct Endpoint {
    KelMutex mutex;
    KelRtcpSession s;
    // Also marks the endpoint as constructed: Make sets it once the session exists, and TearDown
    // skips an endpoint where it is still null.
    std::deque<std::string> *wire = nullptr;  // what this endpoint sends
    std::vector<std::string> sent;
    std::vector<KelUint32> removedRemote, abandoned;
    std::vector<KelUint32> receivedTypes;
};

Endpoint *Of(KelRtcpSession *s) { return static_cast<Endpoint *>(KelRtcpSessionGetUserData(s)); }

// The bytes are copied twice: `sent` keeps the history for assertions, while the wire queue is
// emptied as datagrams are delivered. Clearing one leaves the other alone.
void OnSend(KelRtcpSession *s, const KelString *d) {
    Of(s)->sent.emplace_back(d->text, d->length);
    if (Of(s)->wire) {
        Of(s)->wire->emplace_back(d->text, d->length);
    }
}
void OnSubpacket(KelRtcpSession *s, KelRtcpSubpacket *p) { Of(s)->receivedTypes.push_back(p->unk.type); }
void OnRemoteRemoved(KelRtcpSession *s, KelUint32 ssrc) { Of(s)->removedRemote.push_back(ssrc); }
void OnAbandoned(KelRtcpSession *s, KelUint32 ssrc) { Of(s)->abandoned.push_back(ssrc); }

struct Parsed {
    std::vector<KelUint32> types;
    std::vector<KelRtcpReportBlock> blocks;
};

// Flattens a compound packet into its subpacket types in order and the report blocks of its SR and
// RR parts. Blocks are copied out because the packet that owns them is destructed before
// returning.
Parsed Parse(const std::string &d, KelAllocator *a) {
    KelString bytes;
    KelStringConstructCStrLen(&bytes, d.data(), d.size(), a);
    KelRtcpPacket p;
    Parsed out;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_TRUE(KelRtcpPacketConstructFromNetworkPacket(&p, &bytes, a));
    for (KelSizeT i = 0; i < KelRtcpPacketGetSubpacketCount(&p); ++i) {
        KelRtcpSubpacket *sp = KelRtcpPacketGetSubpacket(&p, i);
        out.types.push_back(sp->unk.type);
        if (sp->unk.type == KEL_RTCP_SR || sp->unk.type == KEL_RTCP_RR) {
            KelVector_KelRtcpReportBlock *v = sp->unk.type == KEL_RTCP_SR ? &sp->sr.reportBlocks : &sp->rr.reportBlocks;
            for (KelSizeT b = 0; b < KelVectorSize(v); ++b) {
                out.blocks.push_back(*KelVectorAt(v, b));
            }
        }
    }
    KelRtcpPacketDestruct(&p);
    KelStringDestruct(&bytes);
    return out;
}

struct SessionTest : ::testing::Test {
    Modules modules;
    Clock clock;
    KelTestAllocator alloc;
    KelAllocator *a = alloc.Get();
    KelTimerManager tm;
    Endpoint ea, eb;
    std::deque<std::string> aToB, bToA;

    void SetUp() override { ASSERT_EQ(&tm, KelTimerManagerConstruct(&tm, 16, 1, a)); }
    // Sessions go before the mutex they were given and before the timer manager that runs their
    // timers; the manager must therefore be destructed last.
    void TearDown() override {
        for (Endpoint *e : {&ea, &eb}) {
            if (e->wire) {
                KelRtcpSessionDestruct(&e->s);
                KelMutexDestruct(&e->mutex);
            }
        }
        KelTimerManagerDestruct(&tm);
    }
    void Make(Endpoint *e, std::deque<std::string> *wire, KelUint32 profile, KelUint64 bandwidth, KelUint32 ssrc) {
        KelMutexConstruct(&e->mutex);
        // The endpoint itself is passed as user data, which is what Of casts back in the
        // callbacks. 5 s is the minimum report interval that the timing tests build on.
        ASSERT_TRUE(KelRtcpSessionConstruct(&e->s, profile, 1, OnSend, OnSubpacket, nullptr, OnRemoteRemoved, &tm,
                                            5 * kSec, 90000, bandwidth, e, &e->mutex, a));
        e->wire = wire;
        // The number is printed in decimal, so source 0xA announces itself as "10@loopback".
        ASSERT_TRUE(KelRtcpSessionSetLocalMemberSdesItem(&e->s, ssrc, KEL_RTCP_SDES_CNAME,
                                                         (std::to_string(ssrc) + "@loopback").c_str()));
        ASSERT_TRUE(KelRtcpSessionSetLocalReceiver(&e->s, ssrc));
        KelRtcpSessionSetFeedbackAbandonedCallback(&e->s, OnAbandoned);
    }
    // Connects the two endpoints as sources 0xA and 0xB but starts neither, so a test can send RTP
    // or queue feedback before the first report.
    void Pair(KelUint32 profile = KEL_RTCP_SESSION_AVP, KelUint64 bandwidth = 64000) {
        Make(&ea, &aToB, profile, bandwidth, 0xA);
        Make(&eb, &bToA, profile, bandwidth, 0xB);
    }
    // Delivers every queued datagram.
    void Deliver() {
        // The outer loop repeats because handling a datagram may put a new one on the queue
        // already drained. No time passes during delivery; tests model network delay by advancing
        // the clock first.
        while (!aToB.empty() || !bToA.empty()) {
            for (auto [q, to] : {std::pair{&aToB, &eb}, std::pair{&bToA, &ea}}) {
                while (!q->empty()) {
                    std::string d = q->front();
                    q->pop_front();
                    KelRtcpSessionRtcpReceived(&to->s, reinterpret_cast<const KelUint8 *>(d.data()), d.size());
                }
            }
        }
    }
    // Runs the timers that are due at the current test time; it does not move the clock, so tests
    // advance it and then call Run.
    void Run() { KelTimerManagerExecute(&tm, 0); }
    // A sends RTP packet seq to B (not delivered when lost).
    void Rtp(KelUint16 seq, bool lost = false, KelUint32 from = 0xA, Endpoint *sender = nullptr,
             Endpoint *receiver = nullptr) {
        // The defaults are resolved here because a default argument cannot name a non-static
        // member such as ea.
        sender = sender ? sender : &ea;
        receiver = receiver ? receiver : &eb;
        KelRtpHeader h = Header(a, from, seq, seq * 3000u);
        // A lost packet is still recorded as sent, so the sender counts as an active sender and
        // reports with an SR even when the receiver hears nothing.
        KelRtcpSessionRtpSent(&sender->s, &h, nullptr, 1000, KEL_TIME_INFINITE);
        if (!lost) {
            KelRtcpSessionRtpReceived(&receiver->s, &h, nullptr);
        }
        KelRtpHeaderDestruct(&h);
    }
};

TEST_F(SessionTest, BandwidthStartsAndStopsRtcp) {
    Pair(KEL_RTCP_SESSION_AVP, 0);
    EXPECT_FALSE(KelRtcpSessionStartRtcp(&ea.s));
    Run();
    EXPECT_TRUE(ea.sent.empty());
    // Raising the bandwidth from zero is enough to get reports going; there is no second start
    // call.
    EXPECT_TRUE(KelRtcpSessionSetSessionBandwidth(&ea.s, 64000));
    Run();
    ASSERT_EQ(1u, ea.sent.size()) << "the first regular packet goes out at once";
    EXPECT_EQ((std::vector<KelUint32>{KEL_RTCP_RR, KEL_RTCP_SDES}), Parse(ea.sent[0], a).types);
    Rtp(1, false, 0xB, &eb, &ea);
    EXPECT_NE(nullptr, KelRtcpSessionGetRemoteMember(&ea.s, 0xB));
    EXPECT_TRUE(KelRtcpSessionSetSessionBandwidth(&ea.s, 0));
    EXPECT_EQ(nullptr, KelRtcpSessionGetRemoteMember(&ea.s, 0xB)) << "stopping forgets remote members";
    // 20 s is well beyond the longest gap between regular packets, 7.5 s, so a timer left armed
    // would have sent something by now.
    KelTimeAdvanceTestClock_(20 * kSec);
    Run();
    EXPECT_EQ(1u, ea.sent.size());
}

TEST_F(SessionTest, ReportsCarryLossAndGiveTheRoundTrip) {
    Pair();
    // Without this association the SR would carry an NTP time of 0, and B would have nothing
    // usable to echo for the round trip.
    KelRtcpSessionAssociateTimestamp(&ea.s, 0xA, 0, KelUint64{3900000000u} << 32);
    KelRtcpSessionStartRtcp(&ea.s);
    KelRtcpSessionStartRtcp(&eb.s);
    // A sends 20 packets, 3 of them lost.
    for (KelUint16 seq = 100; seq < 120; ++seq) {
        // Sequence numbers 100 to 119 make 20 expected and 17 received, so the fraction is 3 * 256
        // / 20 = 38.
        Rtp(seq, seq == 103 || seq == 110 || seq == 111);
    }
    Run();  // both send their first packet: A an SR, B an RR with a block about A
    ASSERT_EQ(1u, ea.sent.size());
    ASSERT_EQ(1u, eb.sent.size());
    EXPECT_EQ((std::vector<KelUint32>{KEL_RTCP_SR, KEL_RTCP_SDES}), Parse(ea.sent[0], a).types);
    Parsed rr = Parse(eb.sent[0], a);
    EXPECT_EQ((std::vector<KelUint32>{KEL_RTCP_RR, KEL_RTCP_SDES}), rr.types);
    ASSERT_EQ(1u, rr.blocks.size());
    EXPECT_EQ(0xAu, rr.blocks[0].source);
    EXPECT_EQ(119u, rr.blocks[0].extendedSequenceNumber);
    EXPECT_EQ(3, KelRtcpReportBlockGetPacketsLost(&rr.blocks[0]));
    EXPECT_EQ(3 * 256 / 20, rr.blocks[0].lossFraction);
    EXPECT_EQ(0u, rr.blocks[0].lastSrTime) << "no SR from A had arrived yet";
    // Drops B's first report, which echoes no SR, so that the loop below waits for the next one.
    // A's SR stays queued in aToB.
    bToA.clear();

    // The SR reaches B 40 ms later; B's next report echoes it.
    KelTimeAdvanceTestClock_(40 * kMs);
    Deliver();
    KelString cname;
    KelStringConstructDefault(&cname, a);
    EXPECT_TRUE(KelRtcpSessionGetRemoteMemberCname(&eb.s, 0xA, &cname));
    EXPECT_STREQ("10@loopback", KelStringGetCStr(&cname));
    KelStringDestruct(&cname);
    // B needs fresh RTP from A, as a source that was silent since the last report gets no block.
    Rtp(120);
    // 200 steps of 50 ms cover 10 s, more than the 7.5 s that can separate two regular packets.
    for (int i = 0; i < 200 && bToA.empty(); ++i) {
        KelTimeAdvanceTestClock_(50 * kMs);
        Run();
    }
    ASSERT_FALSE(bToA.empty());
    Parsed echo = Parse(bToA.back(), a);
    ASSERT_EQ(1u, echo.blocks.size());
    EXPECT_NE(0u, echo.blocks[0].lastSrTime);
    EXPECT_EQ(0, KelRtcpReportBlockGetPacketsLost(&echo.blocks[0]) - 3);
    // 40 ms there and 40 ms back.
    KelTimeAdvanceTestClock_(40 * kMs);
    // Removes any later SR that A sent while the loop ran, so delivery concerns B's report alone.
    aToB.clear();
    Deliver();
    KelRtcpRemoteMember *b = KelRtcpSessionGetRemoteMember(&ea.s, 0xB);
    ASSERT_NE(nullptr, b);
    // The time B held the SR is in the echoed delay and cancels out: 40 + held + 40 - held = 80
    // ms, however long B waited.
    EXPECT_NEAR(80.0, static_cast<double>(KelRtcpRemoteMemberGetRoundTripTime(b)) / kMs, 0.1);
}

TEST_F(SessionTest, RegularPacketsKeepTheirInterval) {
    Pair();
    KelRtcpSessionStartRtcp(&ea.s);
    std::vector<KelTime> times;
    // Twelve packets have eleven gaps of at most 7.5 s, 82.5 s in all, which fits in 10000 steps
    // of 10 ms.
    for (int i = 0; i < 10000 && times.size() < 12; ++i) {
        const size_t before = ea.sent.size();
        Run();
        if (ea.sent.size() != before) {
            times.push_back(KelTimeGetCurrentMonotonicTime());
        }
        KelTimeAdvanceTestClock_(10 * kMs);
    }
    ASSERT_EQ(12u, times.size());
    for (size_t i = 1; i < times.size(); ++i) {
        const KelTime gap = times[i] - times[i - 1];
        // The interval is varied between half and one and a half times 5 s, so 2.5 to 7.5 s. The
        // 20 ms margin absorbs the 10 ms steps in which sending is observed.
        EXPECT_GE(gap, 5 * kSec / 2 - 20 * kMs) << i;
        EXPECT_LE(gap, 15 * kSec / 2 + 20 * kMs) << i;
    }
}

TEST_F(SessionTest, ManySendersSplitIntoReportsOfFifteenBlocks) {
    Pair();
    for (KelUint32 src = 1; src <= 20; ++src) {
        KelRtpHeader h = Header(a, 0x100 + src, 1, 0);
        KelRtcpSessionRtpReceived(&ea.s, &h, nullptr);
        KelRtpHeaderDestruct(&h);
    }
    // Sending makes the compound packet open with an SR; the blocks that do not fit there continue
    // in an RR. The packet is marked lost since only A's side matters.
    Rtp(1, true);  // A is a sender itself
    KelRtcpSessionStartRtcp(&ea.s);
    Run();
    ASSERT_EQ(1u, ea.sent.size());
    Parsed p = Parse(ea.sent[0], a);
    EXPECT_EQ((std::vector<KelUint32>{KEL_RTCP_SR, KEL_RTCP_RR, KEL_RTCP_SDES}), p.types);
    EXPECT_EQ(20u, p.blocks.size());
}

TEST_F(SessionTest, ByeRemovesTheSourceAndStopsRtcp) {
    Pair();
    KelRtcpSessionStartRtcp(&ea.s);
    Rtp(1);
    Run();
    // Clears the history so that the BYE packet is at index 0; the first report is still on the
    // wire and is delivered next.
    ea.sent.clear();
    Deliver();
    ASSERT_NE(nullptr, KelRtcpSessionGetRemoteMember(&eb.s, 0xA));
    // The BYE leaves within this call, with no Run and no clock step. It opens with an RR because
    // A has sent no RTP since its SR.
    EXPECT_TRUE(KelRtcpSessionSendByeForMember(&ea.s, 0xA, "done"));
    ASSERT_EQ(1u, ea.sent.size());
    EXPECT_EQ((std::vector<KelUint32>{KEL_RTCP_RR, KEL_RTCP_SDES, KEL_RTCP_BYE}), Parse(ea.sent[0], a).types);
    Deliver();
    EXPECT_EQ(nullptr, KelRtcpSessionGetRemoteMember(&eb.s, 0xA));
    EXPECT_EQ(std::vector<KelUint32>{0xA}, eb.removedRemote);
    EXPECT_FALSE(ea.s.started) << "the last local member left";
}

// A source heard once and then silent is timed out after five reporting
// intervals; one that keeps sending stays, and the session's own regular
// reports go on. An RTP-only source stops counting as a sender after two.
TEST_F(SessionTest, SilentMembersTimeOutAfterFiveIntervals) {
    Pair();
    KelRtcpSessionStartRtcp(&eb.s);
    Rtp(1);
    Rtp(1, false, 0xC);  // heard once, RTP only
    ASSERT_NE(nullptr, KelRtcpSessionGetRemoteMember(&eb.s, 0xC));
    // The regular interval here is the 5 s minimum: after 2 intervals 0xC no
    // longer counts as a sender, after 5 it is gone. 0xA sends every 100 ms.
    KelUint16 seq = 2;
    KelTime passed = 0;
    // `passed` and `seq` live outside the lambda, so successive calls continue one timeline:
    // checks fall at 4, 18 and 38 s.
    auto runFor = [&](KelTime span) {
        for (const KelTime end = passed + span; passed < end; passed += 100 * kMs) {
            Rtp(seq++);
            KelTimeAdvanceTestClock_(100 * kMs);
            Run();
        }
    };
    runFor(4 * kSec);
    ASSERT_NE(nullptr, KelRtcpSessionGetRemoteMember(&eb.s, 0xC));
    EXPECT_TRUE(KelRtcpRemoteMemberIsActiveSender(KelRtcpSessionGetRemoteMember(&eb.s, 0xC)));
    // Two intervals are 10 s and the next report comes at most 7.5 s later, so the change is
    // noticed by 17.5 s. At 18 s the source is still short of 25 s.
    runFor(14 * kSec);  // past two intervals and a report (at most 7.5 s apart) after them
    ASSERT_NE(nullptr, KelRtcpSessionGetRemoteMember(&eb.s, 0xC)) << "well inside five intervals";
    EXPECT_FALSE(KelRtcpRemoteMemberIsActiveSender(KelRtcpSessionGetRemoteMember(&eb.s, 0xC)));
    EXPECT_TRUE(KelRtcpRemoteMemberIsActiveSender(KelRtcpSessionGetRemoteMember(&eb.s, 0xA)));
    // Five intervals are 25 s, plus at most 7.5 s until the report that removes the source: 32.5
    // s, inside the 38 s reached here.
    runFor(20 * kSec);  // past five intervals and the report that notices
    EXPECT_EQ(nullptr, KelRtcpSessionGetRemoteMember(&eb.s, 0xC));
    EXPECT_EQ(std::vector<KelUint32>{0xC}, eb.removedRemote);
    EXPECT_NE(nullptr, KelRtcpSessionGetRemoteMember(&eb.s, 0xA)) << "a source that keeps sending stays";
    EXPECT_GE(eb.sent.size(), 5u);
}

// A flood of made-up sources fills the table only up to its cap; the members
// it holds keep working.
TEST_F(SessionTest, TheRemoteMemberTableIsCapped) {
    Pair();
    keltest::LogCapture log("warning@KelRtcp");
    // 0xA takes its place before the flood, so it counts towards the cap checked below and can be
    // tested again afterwards.
    Rtp(1);
    for (KelUint32 src = 0; src < 20000; ++src) {
        KelRtpHeader h = Header(a, 0x10000 + src, 1, 0);
        KelRtcpSessionRtpReceived(&eb.s, &h, nullptr);
        KelRtpHeaderDestruct(&h);
    }
    EXPECT_EQ(kelRtcpMaxRemoteMembers, KelUnorderedSize(&eb.s.remoteMembers));
    size_t full = 0;
    for (const std::string &m : log.Messages("WARNING")) {
        full += m.find("remote member table is full") != std::string::npos;
    }
    EXPECT_EQ(1u, full) << "logged once";
    Rtp(2);
    KelRtcpRemoteMember *m = KelRtcpSessionGetRemoteMember(&eb.s, 0xA);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(2u, m->received) << "a member from before the flood is still counted";
}

TEST_F(SessionTest, SilentSourcesLoseTheirFeedbackAndGetNoBlock) {
    Pair(KEL_RTCP_SESSION_AVPF);
    Rtp(1);
    EXPECT_TRUE(KelRtcpSessionSendFir(&eb.s, 0xA));
    // A request for a source whose FIR is still outstanding joins it: one entry is counted and the
    // sequence number is stepped once, not twice.
    EXPECT_TRUE(KelRtcpSessionSendFir(&eb.s, 0xA));
    EXPECT_EQ(1u, eb.s.outstandingFir);
    EXPECT_EQ(1, KelRtcpSessionGetRemoteMember(&eb.s, 0xA)->firSequence);
    KelRtcpSessionStartRtcp(&eb.s);
    Run();
    ASSERT_EQ(1u, eb.sent.size());
    EXPECT_EQ((std::vector<KelUint32>{KEL_RTCP_RR, KEL_RTCP_SDES, KEL_RTCP_PSFB}), Parse(eb.sent[0], a).types);
    // A stays silent; the FIR repeats in feedback packets until the next
    // regular packet gives it up.
    for (int i = 0; i < 1000 && eb.abandoned.empty(); ++i) {
        KelTimeAdvanceTestClock_(10 * kMs);
        Run();
    }
    ASSERT_GE(eb.sent.size(), 2u);
    // The last packet sent is the one that gave up: no block, since A sent nothing after the first
    // report, and no PSFB, since the FIR was dropped before it was written.
    Parsed p = Parse(eb.sent.back(), a);
    EXPECT_TRUE(p.blocks.empty());
    EXPECT_EQ((std::vector<KelUint32>{KEL_RTCP_RR, KEL_RTCP_SDES}), p.types);
    EXPECT_EQ(std::vector<KelUint32>{0xA}, eb.abandoned);
    EXPECT_FALSE(KelRtcpSessionIsSendingFir(&eb.s, 0xA));
    EXPECT_EQ(0u, eb.s.outstandingFir);
}

TEST_F(SessionTest, EarlyFeedbackLeavesFiveMillisecondsLater) {
    Pair(KEL_RTCP_SESSION_AVPF, 256000);
    KelRtcpSessionStartRtcp(&eb.s);
    Rtp(1);
    Run();
    Deliver();
    for (int i = 0; i < 5; ++i) {  // settle the average size and the grid
        KelTimeAdvanceTestClock_(6 * kSec);
        Rtp(static_cast<KelUint16>(2 + i));
        Run();
    }
    eb.sent.clear();
    for (int i = 0; i < 1000 && eb.sent.empty(); ++i) {  // just after a regular packet
        KelTimeAdvanceTestClock_(10 * kMs);
        Run();
    }
    eb.sent.clear();
    // Far from the next regular packet, a FIR goes out 5 ms after it is asked for.
    const KelTime next = eb.s.nextRegularRtcp;
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    ASSERT_GT(next - now, kSec) << "the test needs room before the regular packet";
    // Clears any feedback time already set, so the delay measured below comes from the FIR alone.
    eb.s.nextFeedbackRtcp = KEL_TIME_INFINITE;
    ASSERT_TRUE(KelRtcpSessionSendFir(&eb.s, 0xA));
    // The two steps pin the delay from both sides: nothing at 4 ms, one packet at 5 ms.
    KelTimeAdvanceTestClock_(4 * kMs);
    Run();
    EXPECT_TRUE(eb.sent.empty());
    KelTimeAdvanceTestClock_(1 * kMs);
    Run();
    ASSERT_EQ(1u, eb.sent.size());
    EXPECT_EQ((std::vector<KelUint32>{KEL_RTCP_RR, KEL_RTCP_SDES, KEL_RTCP_PSFB}), Parse(eb.sent[0], a).types);
    Deliver();
    EXPECT_EQ(KEL_RTCP_PSFB, ea.receivedTypes.back());
}

TEST_F(SessionTest, AbaFeedbackIsRefreshedInPlace) {
    Pair(KEL_RTCP_SESSION_AVPF);
    EXPECT_TRUE(KelRtcpSessionSendAbaFeedback(&eb.s, 1, 2, 3, 4, 5, 6, 7));
    EXPECT_TRUE(KelRtcpSessionSendAbaFeedback(&eb.s, 10, 20, 30, 40, 50, 60, 70));
    EXPECT_TRUE(KelRtcpSessionSendOldAbaFeedback(&eb.s, 1, 2, 3, 4, 5));
    EXPECT_TRUE(KelRtcpSessionSendOldAbaFeedback(&eb.s, 1, 2, 3, 4, 5));
    EXPECT_TRUE(KelRtcpSessionSendAvailableLinkBitrate(&eb.s, 1000));
    EXPECT_TRUE(KelRtcpSessionSendAvailableLinkBitrate(&eb.s, 2000));
    // Six calls leave four entries. The values 30 and 2000 come from the second calls, which shows
    // they overwrote the queued entry instead of adding another behind it.
    ASSERT_EQ(4u, KelVectorSize(&eb.s.pendingFeedback));
    EXPECT_EQ(30u, KelVectorAt(&eb.s.pendingFeedback, 0)->psfb.afb.abafb.dataRate);
    EXPECT_EQ(2000u, KelVectorAt(&eb.s.pendingFeedback, 3)->psfb.afb.albr.availableLinkBitRate);
    // Queued feedback waits across a stop and leaves with the first packet.
    KelRtcpSessionStartRtcp(&eb.s);
    Run();
    ASSERT_EQ(1u, eb.sent.size());
    // The feedback parts follow the RR and SDES in queue order; the two RTPFB in the middle belong
    // to the old form.
    EXPECT_EQ((std::vector<KelUint32>{KEL_RTCP_RR, KEL_RTCP_SDES, KEL_RTCP_PSFB, KEL_RTCP_RTPFB, KEL_RTCP_RTPFB,
                                      KEL_RTCP_PSFB}),
              Parse(eb.sent[0], a).types);
}

TEST_F(SessionTest, AvpOperationsRefuseFeedback) {
    Pair(KEL_RTCP_SESSION_AVP);
    Rtp(1);
    EXPECT_FALSE(KelRtcpSessionSendFir(&eb.s, 0xA));
    EXPECT_FALSE(KelRtcpSessionSendAbaFeedback(&eb.s, 1, 2, 3, 4, 5, 6, 7));
    EXPECT_FALSE(KelRtcpSessionSendAvailableLinkBitrate(&eb.s, 1));
    EXPECT_FALSE(KelRtcpSessionSendNacksForSource(&eb.s, 0xA, 64));
    // A refused request must leave no trace: an armed timer would later wake a session whose
    // profile has no feedback to send.
    EXPECT_FALSE(KelTimerPending(&eb.s.feedbackTimer));
}

TEST_F(SessionTest, NacksForMissingPacketsRideInFeedback) {
    Pair(KEL_RTCP_SESSION_AVPF);
    Rtp(1);
    // Nacks have to be enabled for the source before single sequence numbers can be requested; the
    // packet received above makes 0xA known to B.
    ASSERT_TRUE(KelRtcpSessionSendNacksForSource(&eb.s, 0xA, 64));
    EXPECT_TRUE(KelRtcpSessionClearNack(&eb.s, 0xA, 1)) << "nothing active: true, no change";
    KelRtcpSessionStartRtcp(&eb.s);
    Run();
    eb.sent.clear();
    Rtp(2);
    Rtp(3, true);
    Rtp(4, true);
    ASSERT_TRUE(KelRtcpSessionSendNack(&eb.s, 0xA, 3));
    ASSERT_TRUE(KelRtcpSessionSendNack(&eb.s, 0xA, 4));
    // The counter is per source, not per packet: two missing sequence numbers from 0xA count as
    // one.
    EXPECT_EQ(1u, eb.s.outstandingNacks);
    Rtp(5);  // arms the feedback timer
    for (int i = 0; i < 100 && eb.sent.empty(); ++i) {
        KelTimeAdvanceTestClock_(5 * kMs);
        Run();
    }
    ASSERT_FALSE(eb.sent.empty());
    Parsed p = Parse(eb.sent[0], a);
    EXPECT_EQ(KEL_RTCP_RTPFB, p.types.back());
    // Here each sequence number counts, so the one feedback packet that asks for 3 and 4 gives 2.
    EXPECT_EQ(2u, KelRtcpSessionGetNacksTransmitted(&eb.s, 0xA));
    EXPECT_TRUE(KelRtcpSessionClearNacks(&eb.s, 0xA, 3, 5));
    EXPECT_EQ(0u, eb.s.outstandingNacks);
}

TEST_F(SessionTest, MalformedRtcpIsDropped) {
    Pair();
    const KelUint8 junk[] = {0x80, 0xC9, 0x00, 0x07, 1, 2, 3};
    // Seven bytes are not a whole number of 32-bit words, so this cannot be a complete RTCP
    // packet. The second call covers an empty datagram; neither may reach the subpacket callback.
    KelRtcpSessionRtcpReceived(&ea.s, junk, sizeof junk);
    KelRtcpSessionRtcpReceived(&ea.s, junk, 0);
    EXPECT_TRUE(ea.receivedTypes.empty());
}

}  // namespace
