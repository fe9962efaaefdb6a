// The FEC receiver: rebuilding at once or when the last missing packet but
// one arrives, recovery chains, duplicates, the window's movement and
// resizing, late packets that move the window back, malformed FEC payloads,
// and random loss over a stream from the in-order sender.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelUlpFecInOrderSender.h"
#include "Kel/MediaPayload/KelUlpFecReceiver.h"
#include "Kel/MediaPayload/Tests/KelUlpFecTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using namespace kelfectest;

constexpr KelUint32 kSsrc = 0x01020304;

// Media packets by sequence number, made on demand (seeded by the number).
class Stream {
  public:
    explicit Stream(KelAllocator *a) : a_(a) {}
    const Packet &operator[](KelUint16 seq) {
        auto it = packets_.find(seq);
        if (it == packets_.end()) {
            std::mt19937 rng(seq);
            Packet p(a_);
            RandomPacket(rng, seq, kSsrc, 1, 120, &p);
            it = packets_.emplace(seq, p).first;
        }
        return it->second;
    }
    // The FEC payload over the given numbers.
    Bytes Fec(const std::vector<KelUint16> &seqs) {
        KelUlpFecPacket fec;
        KelUlpFecPacketConstruct(&fec, a_);
        for (KelUint16 s : seqs) {
            const Packet &p = (*this)[s];
            EXPECT_TRUE(KelUlpFecPacketAddMediaPacket(&fec, &p.header, &p.payload)) << s;
        }
        Bytes out = Encode(&fec, a_);
        KelUlpFecPacketDestruct(&fec);
        return out;
    }

  private:
    KelAllocator *a_;
    std::map<KelUint16, Packet> packets_;
};

TEST(KelUlpFecReceiver, RebuildsAtOnceWhenOnePacketIsMissing) {
    KelTestAllocator t;
    {
        Stream s(t.Get());
        RecordingReceiver r(kSsrc, 256, t.Get());
        for (KelUint16 seq : {1, 2, 4}) {
            ASSERT_TRUE(r.Media(s[seq]));
        }
        ASSERT_TRUE(r.Fec(s.Fec({1, 2, 3, 4})));
        ASSERT_EQ(1u, r.rebuilt.size());
        EXPECT_EQ(Hex(s[3].Bytes_()), Hex(r.rebuilt[0]));
        EXPECT_EQ(1u, KelUlpFecReceiverGetNumPacketsRecovered(&r.receiver));
        // The rebuilt packet now counts as received: the same FEC again is ignored.
        ASSERT_TRUE(r.Fec(s.Fec({1, 2, 3, 4})));
        EXPECT_EQ(1u, r.rebuilt.size());
    }
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelUlpFecReceiver, WaitingFecRebuildsWhenAllButOneArrived) {
    KelTestAllocator t;
    {
        Stream s(t.Get());
        RecordingReceiver r(kSsrc, 256, t.Get());
        ASSERT_TRUE(r.Media(s[1]));
        ASSERT_TRUE(r.Media(s[2]));
        ASSERT_TRUE(r.Fec(s.Fec({1, 2, 3, 4})));
        EXPECT_TRUE(r.rebuilt.empty());
        EXPECT_EQ(1u, KelVectorSize(&r.receiver.map.begin[3].fecPackets));
        EXPECT_EQ(1u, KelVectorSize(&r.receiver.map.begin[4].fecPackets));
        ASSERT_TRUE(r.Media(s[4]));
        ASSERT_EQ(1u, r.rebuilt.size());
        EXPECT_EQ(Hex(s[3].Bytes_()), Hex(r.rebuilt[0]));
        EXPECT_EQ(0u, KelVectorSize(&r.receiver.map.begin[3].fecPackets));
    }
    {
        Stream s(t.Get());
        RecordingReceiver r(kSsrc, 256, t.Get());
        ASSERT_TRUE(r.Media(s[1]));
        ASSERT_TRUE(r.Media(s[2]));
        ASSERT_TRUE(r.Fec(s.Fec({1, 2, 3, 4})));
        ASSERT_TRUE(r.Media(s[3]));
        // 4 is now the only one missing: rebuilt at once, nothing left waiting.
        ASSERT_EQ((std::vector<KelUint16>{4}), r.RebuiltSeqs());
        EXPECT_EQ(Hex(s[4].Bytes_()), Hex(r.rebuilt[0]));
        EXPECT_EQ(0u, KelVectorSize(&r.receiver.map.begin[3].fecPackets));
        EXPECT_EQ(0u, KelVectorSize(&r.receiver.map.begin[4].fecPackets));
        ASSERT_TRUE(r.Media(s[4]));
        EXPECT_EQ(1u, r.rebuilt.size());
    }
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelUlpFecReceiver, RecoveryChainsFollowEachRebuiltPacket) {
    KelTestAllocator t;
    {
        Stream s(t.Get());
        RecordingReceiver r(kSsrc, 256, t.Get());
        ASSERT_TRUE(r.Media(s[0]));
        ASSERT_TRUE(r.Media(s[4]));
        ASSERT_TRUE(r.Fec(s.Fec({1, 2})));  // A
        ASSERT_TRUE(r.Fec(s.Fec({2, 3})));  // B
        EXPECT_TRUE(r.rebuilt.empty());
        ASSERT_TRUE(r.Fec(s.Fec({1})));
        EXPECT_EQ((std::vector<KelUint16>{1, 2, 3}), r.RebuiltSeqs());
        for (size_t i = 0; i < r.rebuilt.size(); ++i) {
            EXPECT_EQ(Hex(s[static_cast<KelUint16>(1 + i)].Bytes_()), Hex(r.rebuilt[i]));
        }
        EXPECT_EQ(3u, KelUlpFecReceiverGetNumPacketsRecovered(&r.receiver));
    }
    // A longer chain across the wrap: FEC over (k, k+1) for every k, then the
    // first packet arrives and rebuilds all the others in order.
    {
        Stream s(t.Get());
        RecordingReceiver r(kSsrc, 256, t.Get());
        const KelUint16 first = 65520;
        ASSERT_TRUE(r.Media(s[static_cast<KelUint16>(first - 1)]));
        for (KelUint16 k = 0; k < 30; ++k) {
            ASSERT_TRUE(r.Fec(s.Fec({static_cast<KelUint16>(first + k), static_cast<KelUint16>(first + k + 1)})));
        }
        ASSERT_TRUE(r.Media(s[first]));
        ASSERT_EQ(30u, r.rebuilt.size());
        for (KelUint16 k = 0; k < 30; ++k) {
            EXPECT_EQ(Hex(s[static_cast<KelUint16>(first + k + 1)].Bytes_()), Hex(r.rebuilt[k])) << k;
        }
    }
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelUlpFecReceiver, DuplicatesChangeNothing) {
    keltest::LogCapture log("info@KelFec", KelMediaPayloadInitialize, KelMediaPayloadUninitialize);
    KelTestAllocator t;
    Stream s(t.Get());
    RecordingReceiver r(kSsrc, 256, t.Get());
    ASSERT_TRUE(r.Media(s[1]));
    ASSERT_TRUE(r.Fec(s.Fec({1, 2, 3})));
    ASSERT_TRUE(r.Media(s[1]));
    EXPECT_EQ(1u, log.Find("Media receiver").size());
    EXPECT_EQ(1u, log.Find("Media receiver")[0].message.find("received duplicate media packet seq=1") != std::string::npos);
    ASSERT_TRUE(r.Media(s[2]));
    ASSERT_EQ((std::vector<KelUint16>{3}), r.RebuiltSeqs());
}

TEST(KelUlpFecReceiver, AJumpOfTheWindowSizeEmptiesEverySlot) {
    KelTestAllocator t;
    Stream s(t.Get());
    RecordingReceiver r(kSsrc, 256, t.Get());
    ASSERT_TRUE(r.Media(s[10]));
    ASSERT_TRUE(r.Fec(s.Fec({10, 11, 12})));
    ASSERT_TRUE(r.Media(s[310]));
    for (const KelUlpFecReceiverEntry *e = r.receiver.map.begin; e != r.receiver.map.end; ++e) {
        const bool holds310 = e == r.receiver.map.begin + 310 % 256;
        EXPECT_EQ(holds310, e->receivedMedia);
        EXPECT_TRUE(KelVectorEmpty(&e->fecPackets));
    }
    EXPECT_EQ(310, r.receiver.latestSeqSeen);
    // FEC packets before the window are ignored (true), and so are those
    // whose first number falls out once the window moves to their last.
    ASSERT_TRUE(r.Fec(s.Fec({20, 21})));
    ASSERT_TRUE(r.Fec(s.Fec({300, 340})));
    EXPECT_TRUE(r.rebuilt.empty());
    EXPECT_EQ(340, r.receiver.latestSeqSeen);
}

// After one late packet moved the window back, the slots still hold newer
// packets; they must count neither as the numbers asked for nor as
// duplicates, and FEC over the numbers asked for must still work.
TEST(KelUlpFecReceiver, LatePacketDoesNotMakeStaleSlotsCount) {
    KelTestAllocator t;
    Stream s(t.Get());
    RecordingReceiver r(kSsrc, 16, t.Get());
    for (KelUint16 seq = 100; seq <= 120; ++seq) {
        ASSERT_TRUE(r.Media(s[seq]));
    }
    ASSERT_TRUE(r.Media(s[60]));  // late: older than the window
    EXPECT_EQ(60, r.receiver.latestSeqSeen);
    // Slot 52 % 16 holds 116: 52 is missing, not a duplicate.
    ASSERT_TRUE(r.Fec(s.Fec({51, 52})));
    ASSERT_TRUE(r.Media(s[51]));
    ASSERT_EQ((std::vector<KelUint16>{52}), r.RebuiltSeqs());
    EXPECT_EQ(Hex(s[52].Bytes_()), Hex(r.rebuilt[0]));
    // Slot 57 % 16 held 105 (received): an FEC packet over 56-57 with 56
    // present rebuilds 57 rather than being ignored as complete.
    ASSERT_TRUE(r.Media(s[56]));
    ASSERT_TRUE(r.Fec(s.Fec({56, 57})));
    EXPECT_EQ((std::vector<KelUint16>{52, 57}), r.RebuiltSeqs());
    EXPECT_EQ(Hex(s[57].Bytes_()), Hex(r.rebuilt[1]));
}

TEST(KelUlpFecReceiver, ResizingKeepsTheLatestEntries) {
    KelTestAllocator t;
    {
        Stream s(t.Get());
        RecordingReceiver r(kSsrc, 256, t.Get());
        for (KelUint16 seq = 900; seq <= 1000; ++seq) {
            if (seq != 990 && seq != 991) {
                ASSERT_TRUE(r.Media(s[seq]));
            }
        }
        ASSERT_TRUE(r.Fec(s.Fec({989, 990, 991})));
        ASSERT_TRUE(r.Fec(s.Fec({990, 991, 992})));
        EXPECT_TRUE(r.rebuilt.empty());
        ASSERT_TRUE(KelUlpFecReceiverSetFecWindow(&r.receiver, 16));
        ASSERT_EQ(16u, KelUlpFecReceiverGetWindowSize(&r.receiver));
        for (KelUint16 seq = 985; seq <= 1000; ++seq) {
            const KelUlpFecReceiverEntry *e = r.receiver.map.begin + seq % 16;
            const bool lost = seq == 990 || seq == 991;
            EXPECT_EQ(!lost, e->receivedMedia) << seq;
            EXPECT_EQ(seq, e->seq) << seq;
            EXPECT_EQ(lost ? 2u : 0u, KelVectorSize(&e->fecPackets)) << seq;
        }
        // The waiting FEC packets came along: 990 arriving rebuilds 991, once,
        // although both FEC packets can rebuild it.
        ASSERT_TRUE(KelUlpFecReceiverSetFecWindow(&r.receiver, 64));
        ASSERT_TRUE(r.Media(s[990]));
        ASSERT_EQ((std::vector<KelUint16>{991}), r.RebuiltSeqs());
        EXPECT_EQ(Hex(s[991].Bytes_()), Hex(r.rebuilt[0]));
        ASSERT_TRUE(r.Fec(s.Fec({1000, 1002})));
        EXPECT_EQ(1002, r.receiver.latestSeqSeen);
        ASSERT_TRUE(KelUlpFecReceiverSetFecWindow(&r.receiver, 0));
        EXPECT_FALSE(r.receiver.sawSomething);
        EXPECT_FALSE(r.Fec(s.Fec({1, 2})));  // no window
        EXPECT_TRUE(r.Media(s[1]));
        ASSERT_TRUE(KelUlpFecReceiverSetFecWindow(&r.receiver, 8));
        ASSERT_TRUE(r.Media(s[3]));
        ASSERT_TRUE(r.Fec(s.Fec({3, 4})));
        EXPECT_EQ((std::vector<KelUint16>{991, 1002, 4}), r.RebuiltSeqs());
        EXPECT_TRUE(KelUlpFecReceiverReset(&r.receiver));
        EXPECT_EQ(0u, KelUlpFecReceiverGetNumPacketsRecovered(&r.receiver));
        EXPECT_FALSE(r.receiver.sawSomething);
    }
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelUlpFecReceiver, MalformedFecIsRefusedAndLogged) {
    keltest::LogCapture log("error@KelFec", KelMediaPayloadInitialize, KelMediaPayloadUninitialize);
    KelTestAllocator t;
    Stream s(t.Get());
    RecordingReceiver r(kSsrc, 256, t.Get());
    ASSERT_TRUE(r.Media(s[5]));
    EXPECT_FALSE(r.Fec(Bytes(13, 0)));
    EXPECT_FALSE(r.Fec({0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // empty mask
    EXPECT_EQ(2u, log.Messages("ERROR").size());
    // Before any media packet an FEC packet is ignored.
    RecordingReceiver fresh(kSsrc, 256, t.Get());
    EXPECT_TRUE(fresh.Fec(s.Fec({1, 2})));
    EXPECT_FALSE(fresh.receiver.sawSomething);
}

// Across the wrap every number of the window keeps a slot of its own, also
// for window sizes that do not divide 2^16: 65529, received before the wrap,
// still rebuilds 65530 after the window moved on to a number that shares
// 65529's remainder modulo the size.
TEST(KelUlpFecReceiver, WindowsOfAnySizeKeepTheirPacketsAcrossTheWrap) {
    struct Case {
        KelSizeT window;
        KelUint16 latest;  // 65529 modulo the window, or any number for a divisor
    };
    for (const Case c : {Case{1000, 529}, Case{600, 129}, Case{777, 261}, Case{1024, 300}}) {
        SCOPED_TRACE(c.window);
        KelTestAllocator t;
        {
            Stream s(t.Get());
            RecordingReceiver r(kSsrc, c.window, t.Get());
            for (KelUint16 seq = 65500; seq != static_cast<KelUint16>(c.latest + 1); ++seq) {
                if (seq != 65530) {
                    ASSERT_TRUE(r.Media(s[seq]));
                }
            }
            ASSERT_TRUE(r.Fec(s.Fec({65529, 65530})));
            ASSERT_EQ((std::vector<KelUint16>{65530}), r.RebuiltSeqs());
            EXPECT_EQ(Hex(s[65530].Bytes_()), Hex(r.rebuilt[0]));
            // A resize keeps the same packets in their new slots.
            ASSERT_TRUE(KelUlpFecReceiverSetFecWindow(&r.receiver, c.window - 1));
            ASSERT_TRUE(r.Fec(s.Fec({65528, 65529, 65531})));
            EXPECT_EQ(1u, r.rebuilt.size());  // nothing missing
        }
        EXPECT_EQ(0u, t.BlocksLive());
    }
}

// Ten percent random loss of media and FEC packets over a stream of frames
// from the in-order sender: every FEC packet that arrives with exactly one
// of its media packets lost must rebuild it, byte for byte.
TEST(KelUlpFecReceiver, RandomLossEverySingleLossPerGroupIsRebuilt) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    KelTestAllocator t;
    KelAllocator *a = t.Get();
    {
        KelUlpFecInOrderSender sender;
        KelUlpFecInOrderSenderConstruct(&sender, a);
        RecordingReceiver r(kSsrc, 256, a);
        KelVector_KelUlpFecPacketPtr completed;
        KelVectorConstructDefault(&completed, a);
        std::map<KelUint16, Bytes> sent;
        std::set<KelUint16> lost;
        bool receivedAny = false;
        size_t expected = 0;
        KelUint16 seq = static_cast<KelUint16>(rng());
        for (int frame = 0; frame < 150; ++frame) {
            const int count = 1 + static_cast<int>(rng() % 12);
            for (int i = 0; i < count; ++i, ++seq) {
                Packet p(a);
                RandomPacket(rng, seq, kSsrc, 1, 400, &p);
                ASSERT_TRUE(KelUlpFecInOrderSenderProcessPacket(&sender, &p.header, &p.payload, i == count - 1,
                                                                nullptr, &completed));
                sent[seq] = p.Bytes_();
                if (rng() % 10 == 0) {
                    lost.insert(seq);
                } else {
                    ASSERT_TRUE(r.Media(p));
                    receivedAny = true;
                }
            }
            for (KelUlpFecPacketPtr *f = completed.begin; f != completed.end; ++f) {
                if (rng() % 10 == 0) {
                    continue;
                }
                const KelUlpFecPacket *fec = KelSharedPtrGet(f);
                int missing = 0;
                for (KelUint16 s = KelUlpFecPacketGetFirstProtectedSeq(fec);; ++s) {
                    missing += KelUlpFecPacketContainsSeq(fec, s) && lost.count(s) != 0;
                    if (s == KelUlpFecPacketGetLastProtectedSeq(fec)) {
                        break;
                    }
                }
                // An FEC packet before any media packet is ignored: the
                // receiver does not know the stream yet.
                expected += missing == 1 && receivedAny;
                ASSERT_TRUE(r.Fec(Encode(fec, a)));
            }
            KelVectorClear(&completed);
        }
        ASSERT_EQ(expected, r.rebuilt.size());
        EXPECT_GT(expected, 20u);
        for (const Bytes &b : r.rebuilt) {
            const KelUint16 s = static_cast<KelUint16>(b[2] << 8 | b[3]);
            EXPECT_EQ(1u, lost.count(s)) << s;
            EXPECT_EQ(Hex(sent[s]), Hex(b)) << s;
        }
        KelVectorDestruct(&completed);
        KelUlpFecInOrderSenderDestruct(&sender);
    }
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelUlpFecReceiver, AllocationFailuresFailCleanly) {
    for (size_t n = 1; n < 40; ++n) {
        KelTestAllocator t;
        {
            Stream s(t.Get());
            KelDataBuffer fec13 = MakeBuffer(s.Fec({1, 2, 3}), t.Get());
            KelDataBuffer fec3 = MakeBuffer(s.Fec({3}), t.Get());
            RecordingReceiver r(kSsrc, 8, t.Get());
            const Packet &one = s[1];
            t.FailNth(n, true);
            KelUlpFecReceiverMediaPacketReceived(&r.receiver, &one.header, &one.payload);
            KelUlpFecReceiverFecPacketReceived(&r.receiver, &fec13);
            KelUlpFecReceiverFecPacketReceived(&r.receiver, &fec3);
            t.FailNone();
            KelDataBufferDestruct(&fec13);
            KelDataBufferDestruct(&fec3);
        }
        EXPECT_EQ(0u, t.BlocksLive()) << n;
    }
}

}  // namespace
