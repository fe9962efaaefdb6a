// STAP-A and FU-A against hand-made bytes, the intra test, and the
// packetiser and depacketiser: round trips over random access units, and
// case tables of the faults a network can bring (fragments out of place,
// losses, wraps, duplicates, oversized units, truncated aggregates).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Video/H264/Payload/KelH264PayloadModule.h"
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"
#include "Kel/Video/H264/Payload/KelH264Packetizer.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/Payload/Tests/KelH264PayloadTestSupport.h"

namespace {

using namespace kelh264payloadtest;

// Buffers made in a test, released at its end.
struct Buffers {
    KelAllocator *a;
    std::vector<KelDataBuffer> held;
    explicit Buffers(KelAllocator *allocator) : a(allocator) {}
    // Each buffer goes back to the allocator it came from, so a Buffers object must be declared
    // after its KelTestAllocator and so be destroyed before it.
    ~Buffers() {
        for (KelDataBuffer &b : held) {
            KelDataBufferDestruct(&b);
        }
    }
    // Copies the bytes into a new buffer and returns a pointer to the stored element. The caller
    // never destructs it; it stays usable until the Buffers object goes.
    KelDataBuffer *Make(const Bytes &bytes) {
        // Growing the vector would move its elements and leave earlier pointers dangling.
        // Reserving on the first call keeps them in place for up to 64 buffers, so one Buffers
        // object must not make more than that while older pointers are in use. Later calls find
        // the capacity already there and change nothing.
        held.reserve(64);
        held.push_back(MakeBuffer(bytes, a));
        return &held.back();
    }
};

// A vector of units sharing the given byte strings' copies.
struct Units {
    KelVector_KelDataBuffer v;
    // With no list given the vector starts empty, ready to be filled by a parser. Otherwise it
    // holds one buffer per byte string, in the same order, and empty strings are kept as empty
    // units.
    explicit Units(KelAllocator *a, const std::vector<Bytes> &nals = {}) {
        KelVectorConstructDefault(&v, a);
        for (const Bytes &n : nals) {
            KelDataBuffer b = MakeBuffer(n, a);
            KelVectorPushBack(&v, &b);
            // The vector keeps its own hold on the storage, so the local buffer is released here;
            // without this each unit would leak one reference.
            KelDataBufferDestruct(&b);
        }
    }
    ~Units() { KelVectorDestruct(&v); }
    // Copies the units out as plain byte strings, so that a test can compare the whole list, with
    // its order and count, in one step.
    std::vector<Bytes> Get() const {
        std::vector<Bytes> out;
        for (const KelDataBuffer *b = v.begin; b != v.end; ++b) {
            out.push_back(BufferBytes(*b));
        }
        return out;
    }
};

// Makes a NAL unit of length bytes in all, the header byte included: Unit(0x65, 4) is 65 AB AB AB.
// A length of 0 gives an empty unit and the header is ignored.
Bytes Unit(KelUint8 header, size_t length, KelUint8 fill = 0xAB) {
    Bytes b(length, fill);
    if (length > 0) {
        b[0] = header;
    }
    return b;
}

TEST(KelH264Payload, StapAIsBuiltAsTheWireFormSays) {
    KelTestAllocator ta;
    struct Case {
        const char *name;
        std::vector<Bytes> nals;
        Bytes expected;
    };
    // The first byte is type 24 (0x18) joined with the largest NRI and the OR of the F bits of the
    // units. For 0x21, 0x61 and 0x41 the NRI bits are 0x20, 0x60 and 0x40, so the result is 0x60 |
    // 0x18 = 0x78. For 0x01 and 0x86 only F is set in the second, which gives 0x80 | 0x18 = 0x98.
    // An empty list leaves the bare 0x18. Each unit follows its 16-bit size, high byte first.
    const std::vector<Case> cases = {
        {"empty list", {}, {0x18}},
        {"one unit", {{0x67, 0x42}}, {0x78, 0x00, 0x02, 0x67, 0x42}},
        {"NRI is the largest", {{0x21}, {0x61}, {0x41}}, {0x78, 0, 1, 0x21, 0, 1, 0x61, 0, 1, 0x41}},
        {"F of any unit", {{0x01}, {0x86}}, {0x98, 0, 1, 0x01, 0, 1, 0x86}},
        {"PACSI first", {{0x7E, 0x80, 0, 3}, {0x65, 1}}, {0x78, 0, 4, 0x7E, 0x80, 0, 3, 0, 2, 0x65, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Units units(ta.Get(), c.nals);
        KelDataBuffer out;
        // The buffer starts with no capacity, so the builder has to make the room itself through
        // the allocator it is given.
        KelDataBufferConstruct(&out, 0, ta.Get());
        ASSERT_TRUE(KelH264RtpPacketBuildStapA(&units.v, &out, ta.Get()));
        EXPECT_EQ(Hex(BufferBytes(out)), Hex(c.expected));
        // Parsing must give the same units back in the same order. This includes the empty list: a
        // lone STAP-A header parses successfully into no units.
        Units back(ta.Get());
        EXPECT_TRUE(KelH264RtpPacketParseStapA(&out, &back.v));
        EXPECT_EQ(back.Get(), c.nals);
        KelDataBufferDestruct(&out);
    }
}

// The builder must check the list before it writes, since a refused list may not change the
// output. Each refusal must log exactly one error that names the index of the offending unit.
TEST(KelH264Payload, StapABuilderRefusesUnitsThatCannotBeAggregated) {
    KelTestAllocator ta;
    keltest::LogCapture log("error@KelH264Payload", KelH264PayloadInitialize, KelH264PayloadUninitialize);
    struct Case {
        std::vector<Bytes> nals;
        std::string message;
    };
    // Lengths must lie in 1 to 65,535 because the size field has 16 bits. In the type messages the
    // number in brackets is the raw type, the low five bits of the header: 0x7F & 0x1F = 31. The
    // number before it is 0 for the raw types 0 and 31 alike.
    const std::vector<Case> cases = {
        {{{0x65}, {}}, "Bad NAL length 0 for NAL 1"},
        {{Unit(0x65, 65536)}, "Bad NAL length 65536 for NAL 0"},
        {{{0x65}, {0x7E, 0x80, 0, 3}}, "Bad NAL type 30 (30) for NAL unit 1 of STAP"},  // PACSI not first
        {{{0x7C, 0x85}}, "Bad NAL type 28 (28) for NAL unit 0 of STAP"},               // FU-A inside
        {{{0x78, 0, 1, 0x65}}, "Bad NAL type 24 (24) for NAL unit 0 of STAP"},         // STAP-A inside
        {{{0x60}}, "Bad NAL type 0 (0) for NAL unit 0 of STAP"},
        {{{0x7F}}, "Bad NAL type 0 (31) for NAL unit 0 of STAP"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // The capture is shared by all the cases, so it is emptied here; otherwise the exact
        // comparison below would also see the messages of earlier cases.
        log.Clear();
        Units units(ta.Get(), c.nals);
        KelDataBuffer out = MakeBuffer({1, 2, 3}, ta.Get());
        EXPECT_FALSE(KelH264RtpPacketBuildStapA(&units.v, &out, ta.Get()));
        EXPECT_EQ(BufferBytes(out), (Bytes{1, 2, 3})) << "a refused list leaves out untouched";
        EXPECT_EQ(log.Messages("ERROR"), std::vector<std::string>{c.message});
        KelDataBufferDestruct(&out);
    }
    // The largest unit the size field can describe is accepted: 1 header byte + 2 size bytes +
    // 65,535 = 65,538 bytes.
    Units largest(ta.Get(), {Unit(0x65, 65535)});
    KelDataBuffer out;
    KelDataBufferConstruct(&out, 0, ta.Get());
    EXPECT_TRUE(KelH264RtpPacketBuildStapA(&largest.v, &out, ta.Get()));
    EXPECT_EQ(KelDataBufferGetLength(&out), 65538u);
    KelDataBufferDestruct(&out);
}

TEST(KelH264Payload, MalformedStapAFailsAndLeavesNoUnits) {
    KelTestAllocator ta;
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"empty", {}},
        {"not a STAP-A", {0x65, 0, 1, 0x65}},
        {"size past the end", {0x78, 0, 1, 0x65, 0, 3, 0x41, 0x42}},
        {"stray byte after the last unit", {0x78, 0, 1, 0x65, 0}},
        {"zero size", {0x78, 0, 1, 0x65, 0, 0, 0x41}},
        {"header only then half a size", {0x78, 0}},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        Buffers b(ta.Get());
        // The list starts with one stale unit, so finding it empty afterwards shows that a failed
        // parse also clears what was there before. In the cases whose first unit is well formed,
        // that unit must be gone as well.
        Units units(ta.Get(), {{0x09}});
        EXPECT_FALSE(KelH264RtpPacketParseStapA(b.Make(bytes), &units.v));
        EXPECT_EQ(KelVectorSize(&units.v), 0u);
    }
}

TEST(KelH264Payload, FuAFragmentsCarryTheirFlags) {
    KelTestAllocator ta;
    // The header 0x65 is not sent as such. Its NRI bits go into the indicator (0x60 | 28 = 0x7C)
    // and its type 5 into the FU header, beside the S bit 0x80 or the E bit 0x40.
    const Bytes nal = {0x65, 1, 2, 3, 4};
    struct Case {
        // A half-open range of offsets into the whole unit, header included. A range starting at 0
        // therefore carries one payload byte fewer than its length: 0..3 sends only bytes 1 and 2,
        // and 0..1 sends none.
        size_t start, end;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {0, 5, {0x7C, 0x85, 1, 2, 3, 4}},  // the first never carries E, even when it covers all
        {0, 1, {0x7C, 0x85}},              // an empty first fragment
        {0, 3, {0x7C, 0x85, 1, 2}},
        {3, 5, {0x7C, 0x45, 3, 4}},
        {2, 3, {0x7C, 0x05, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        Buffers b(ta.Get());
        KelDataBuffer *out = b.Make({});
        ASSERT_TRUE(KelH264RtpPacketBuildFuA(b.Make(nal), c.start, c.end, out, ta.Get()));
        EXPECT_EQ(Hex(BufferBytes(*out)), Hex(c.expected));
        KelDataBuffer *fragment = b.Make({});
        KelBool s = false, e = false;
        KelUint8 header = 0;
        ASSERT_TRUE(KelH264RtpPacketParseFuA(out, fragment, &s, &e, &header));
        EXPECT_EQ(s, c.start == 0);
        // E needs both the end of the unit and a start other than 0, because one fragment may not
        // carry S and E together. A unit covered by 0..5 is therefore never marked as ended.
        EXPECT_EQ(e, c.start != 0 && c.end == nal.size());
        // The parser rebuilds the original header from the two bytes: 0x7C & 0x60 gives the NRI,
        // and type 5 from the FU header completes 0x65. It does so for later fragments too, not
        // just the first.
        EXPECT_EQ(header, 0x65);
        EXPECT_EQ(BufferBytes(*fragment), Bytes(c.expected.begin() + 2, c.expected.end()));
    }
    Buffers b(ta.Get());
    KelDataBuffer *fragment = b.Make({});
    KelBool s, e;
    KelUint8 header;
    EXPECT_FALSE(KelH264RtpPacketParseFuA(b.Make({0x7C}), fragment, &s, &e, &header)) << "too short";
    EXPECT_FALSE(KelH264RtpPacketParseFuA(b.Make({0x78, 0x85}), fragment, &s, &e, &header)) << "not a FU-A";
}

TEST(KelH264Payload, IntraTestByPacketKind) {
    KelTestAllocator ta;
    keltest::LogCapture log("error@KelH264Payload", KelH264PayloadInitialize, KelH264PayloadUninitialize);
    // For types 14 and 20 the answer lies in the extension byte behind the header, where 0x40 is
    // the idr flag: 0xC0 has it and 0x80 does not. Only the first fragment of such a unit holds
    // that byte, so a later one counts as not intra. For an IDR slice the type in the FU header is
    // enough, so any fragment will do. Short or malformed packets give false.
    const std::vector<std::pair<Bytes, bool>> cases = {
        {{}, false},
        {{0x65, 0x88}, true},                      // IDR slice
        {{0x41, 0x9A}, false},                     // non-IDR slice
        {{0x67, 0x42}, true},                      // SPS
        {{0x68, 0xCE}, true},                      // PPS
        {{0x6F, 0x53}, true},                      // subset SPS
        {{0x74, 0xC0, 0x00, 0x03}, true},          // slice extension, idr flag
        {{0x74, 0x80, 0x00, 0x03}, false},         // slice extension, no idr flag
        {{0x6E}, false},                           // a prefix too short for its flag
        {{0x78, 0, 1, 0x41, 0, 1, 0x68}, true},    // STAP-A with a PPS second
        {{0x78, 0, 1, 0x41, 0, 1, 0x06}, false},   // STAP-A without intra
        {{0x78, 0, 5, 0x41}, false},               // broken STAP-A
        {{0x7C, 0x05, 9}, true},                   // non-first fragment of an IDR slice
        {{0x7C, 0x94, 0xC0, 0}, true},             // first fragment of a type-20 IDR slice
        {{0x7C, 0x14, 0xC0, 0}, false},            // non-first fragment of it
        {{0x7C, 0x9F, 0xC0}, false},               // type 31 in the FU header
        {{0x7C}, false},                           // broken FU-A
        {{0x79, 0}, false},                        // STAP-B
        {{0x7E, 0xC0, 0, 3}, false},               // PACSI alone
    };
    for (const auto &[bytes, intra] : cases) {
        SCOPED_TRACE(Hex(bytes));
        Buffers b(ta.Get());
        EXPECT_EQ(KelH264RtpPacketContainsIntraOrParameterSet(b.Make(bytes)), intra);
    }
    // A type without a name yields a fixed text, not null, so the result can go straight into a
    // message.
    EXPECT_STREQ(KelH264RtpPacketTypeGetString(3), "unknown H.264 packet type");
    EXPECT_STREQ(KelH264RtpPacketTypeGetString(KEL_H264_RTP_PACKET_TYPE_FU_A), "FU-A");
}

// ---- Packetiser and depacketiser ----

struct Sent {
    KelUint16 seq;
    KelUint32 timestamp;
    Packet packet;
};

// Packetises access units with consecutive sequence numbers from firstSeq.
std::vector<Sent> Packetize(const std::vector<std::vector<Bytes>> &aus, size_t mtu, bool aggregate, KelUint16 firstSeq,
                            KelUint32 firstTimestamp, KelAllocator *a) {
    SentPackets sent;
    KelH264Packetizer p;
    EXPECT_NE(KelH264PacketizerConstruct(&p, mtu, aggregate, SentPackets::Send, &sent, a), nullptr);
    std::vector<Sent> out;
    KelUint16 seq = firstSeq;
    KelUint32 ts = firstTimestamp;
    for (const std::vector<Bytes> &au : aus) {
        Units units(a, au);
        // The callback appends to the same list for every access unit, so the list is emptied
        // first; otherwise earlier packets would be sent again under new sequence numbers.
        sent.packets.clear();
        EXPECT_TRUE(KelH264PacketizerSendAccessUnit(&p, &units.v));
        for (const Packet &pk : sent.packets) {
            // The 16-bit counter runs on across access units and wraps from 65535 to 0, as the
            // numbers on the wire do.
            out.push_back({seq++, ts, pk});
        }
        ts += 3000;
    }
    KelH264PacketizerDestruct(&p);
    return out;
}

std::vector<AccessUnit> Depacketize(const std::vector<Sent> &packets, KelAllocator *a,
                                    KelH264DepacketizerStats *stats = nullptr) {
    ReceivedUnits got;
    KelH264Depacketizer d;
    EXPECT_NE(KelH264DepacketizerConstruct(&d, ReceivedUnits::Deliver, &got, a), nullptr);
    for (const Sent &s : packets) {
        KelDataBuffer b = MakeBuffer(s.packet.payload, a);
        // The result is ignored on purpose, because the fault cases push packets that are meant to
        // be refused. Tests judge by the access units delivered and by the counters.
        KelH264DepacketizerPushPacket(&d, s.seq, s.timestamp, s.packet.marker, &b);
        KelDataBufferDestruct(&b);
    }
    // Hands over an access unit still waiting for its marker. It must come before the counters are
    // copied and before the destruct, so that both the units and the counters are complete.
    KelH264DepacketizerFlush(&d);
    if (stats != nullptr) {
        *stats = *KelH264DepacketizerGetStats(&d);
    }
    KelH264DepacketizerDestruct(&d);
    return got.units;
}

TEST(KelH264Packetizer, ChoosesSingleUnitsAggregatesAndFragments) {
    KelTestAllocator ta;
    // Payload kinds by first byte type: 1-23 single, 24 STAP-A, 28 FU-A; '*' marks the marker.
    struct Case {
        const char *name;
        std::vector<Bytes> au;
        size_t mtu;
        bool aggregate;
        std::vector<std::string> expected;
    };
    // The limit covers the whole payload. In the first case 1 + (2 + 10) + (2 + 4) + (2 + 50) = 71
    // fits in 100. In the cut run two units take 1 + 42 + 42 = 85 of 90, so the third goes alone.
    // A fragment of 100 bytes has room for 98 after its two header bytes, and the unit's own
    // header is not repeated: 250 bytes leave 249, sent in three fragments, and 101 leave 100,
    // sent in two. With a limit of 3 each fragment carries one byte.
    const std::vector<Case> cases = {
        {"parameter sets and a slice aggregate", {Unit(0x67, 10), Unit(0x68, 4), Unit(0x65, 50)}, 100, true,
         {"24*"}},
        {"without aggregation each goes alone", {Unit(0x67, 10), Unit(0x68, 4), Unit(0x65, 50)}, 100, false,
         {"7", "8", "5*"}},
        {"a run is cut where the next unit does not fit",
         {Unit(0x67, 40), Unit(0x68, 40), Unit(0x06, 40)}, 90, true, {"24", "6*"}},
        {"a large unit is fragmented, the run before it sent first",
         {Unit(0x67, 10), Unit(0x68, 4), Unit(0x65, 250)}, 100, true, {"24", "28", "28", "28*"}},
        {"a unit of exactly the limit goes whole", {Unit(0x65, 100)}, 100, true, {"5*"}},
        {"one byte over the limit gives two fragments", {Unit(0x65, 101)}, 100, true, {"28", "28*"}},
        {"the smallest limit", {Unit(0x65, 4)}, 3, false, {"28", "28", "28*"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Sent> sent = Packetize({c.au}, c.mtu, c.aggregate, 100, 0, ta.Get());
        std::vector<std::string> kinds;
        for (const Sent &s : sent) {
            EXPECT_LE(s.packet.payload.size(), c.mtu);
            // The key is the type of the payload's first byte, the low five bits, so 0x65 reads as
            // 5 and an aggregate as 24. The star must appear on the last packet alone.
            kinds.push_back(std::to_string(s.packet.payload[0] & 0x1F) + (s.packet.marker ? "*" : ""));
        }
        EXPECT_EQ(kinds, c.expected);
        const std::vector<AccessUnit> back = Depacketize(sent, ta.Get());
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].nals, c.au);
        EXPECT_TRUE(back[0].whole);
    }
}

TEST(KelH264Packetizer, RefusesUnitsThatCannotTravelAsTheyAre) {
    KelTestAllocator ta;
    keltest::LogCapture log("error@KelH264Payload", KelH264PayloadInitialize, KelH264PayloadUninitialize);
    SentPackets sent;
    KelH264Packetizer p;
    // A limit of 2 would be used up by the two FU-A header bytes and leave no room for data, so 3
    // is the smallest limit accepted.
    EXPECT_EQ(KelH264PacketizerConstruct(&p, 2, true, SentPackets::Send, &sent, ta.Get()), nullptr);
    ASSERT_NE(KelH264PacketizerConstruct(&p, 1200, true, SentPackets::Send, &sent, ta.Get()), nullptr);
    for (const Bytes &bad : std::vector<Bytes>{{}, {0x7C, 0x85, 1}, {0x78, 0, 1, 0x65}, {0x7E, 0x80, 0, 3}, {0x60}}) {
        SCOPED_TRACE(Hex(bad));
        // A good unit stands before the bad one. An empty list of sent packets thus shows that the
        // whole access unit is checked before its first packet goes out.
        Units units(ta.Get(), {Unit(0x67, 5), bad});
        EXPECT_FALSE(KelH264PacketizerSendAccessUnit(&p, &units.v));
        EXPECT_TRUE(sent.packets.empty()) << "nothing goes out of a refused access unit";
    }
    KelH264PacketizerDestruct(&p);
}

TEST(KelH264Packetizer, RandomAccessUnitsComeBackWhole) {
    KelTestAllocator ta;
    const uint32_t seed = Seed(33121);
    // Puts the seed text into every failure message below, so that a failing run can be tied to
    // its random input.
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::vector<Bytes>> aus(1 + rng() % 5);
        for (std::vector<Bytes> &au : aus) {
            au.resize(1 + rng() % 6);
            for (Bytes &n : au) {
                // About one unit in four may reach 5,000 bytes and tends to need fragments; the
                // others stay within 200 and tend to be aggregated. The length is at least 1,
                // since an empty unit would be refused.
                const size_t length = 1 + (rng() % 4 == 0 ? rng() % 5000 : rng() % 200);
                n.resize(length);
                for (KelUint8 &x : n) {
                    x = static_cast<KelUint8>(rng());
                }
                // Only types that may travel as units of their own. The packetiser refuses the
                // aggregate, fragment and PACSI types, and the depacketiser would leave PACSI
                // units out. The header gets a random NRI and a clear F bit.
                const KelUint8 types[] = {1, 5, 6, 7, 8, 9, 14, 20};
                n[0] = static_cast<KelUint8>((rng() % 4) << 5 | types[rng() % 8]);
            }
        }
        // Limits run from 3, the smallest the packetiser takes, to 1,402.
        const size_t mtu = 3 + rng() % 1400;
        const bool aggregate = rng() % 2 == 0;
        // Sequence numbers and timestamps start near their wraps.
        const KelUint16 firstSeq = static_cast<KelUint16>(65530 + rng() % 6);
        // The wrap falls between the second and third access unit: the third has 0xFFFFFFFF - 4000
        // + 6000, which is 1999 in 32 bits.
        const KelUint32 firstTs = 0xFFFFFFFFu - 4000;
        const std::vector<Sent> sent = Packetize(aus, mtu, aggregate, firstSeq, firstTs, ta.Get());
        const std::vector<AccessUnit> back = Depacketize(sent, ta.Get());
        ASSERT_EQ(back.size(), aus.size()) << "round " << round << " mtu " << mtu;
        for (size_t i = 0; i < aus.size(); ++i) {
            EXPECT_EQ(back[i].nals, aus[i]) << "round " << round << " unit " << i;
            EXPECT_TRUE(back[i].whole && back[i].marker);
            // The product is computed in size_t, so the cast is needed to wrap the expected value
            // just as the 32-bit timestamps wrapped.
            EXPECT_EQ(back[i].timestamp, static_cast<KelUint32>(firstTs + 3000 * i));
        }
    }
}

// One packet of a depacketiser case: sequence number, timestamp, marker, payload.
struct In {
    KelUint16 seq;
    KelUint32 ts;
    bool marker;
    Bytes payload;
};

std::vector<Sent> ToSent(const std::vector<In> &in) {
    std::vector<Sent> out;
    for (const In &i : in) {
        out.push_back({i.seq, i.ts, {i.payload, i.marker}});
    }
    return out;
}

// Builds a fragment of an IDR slice whose header is 0x65. Fu(S, {1, 2}) is 7C 85 01 02, and
// followed by Fu(E, {3, 4}) it makes up the unit 65 01 02 03 04.
Bytes Fu(KelUint8 flags, std::initializer_list<KelUint8> bytes) {
    Bytes b = {0x7C, static_cast<KelUint8>(flags | 0x05)};
    b.insert(b.end(), bytes);
    return b;
}
// Bits for the FU header: start, end, and neither for a middle fragment.
constexpr KelUint8 S = 0x80, E = 0x40, M = 0x00;

TEST(KelH264Depacketizer, NetworkFaultsAbandonOnlyWhatTheyTouch) {
    KelTestAllocator ta;
    keltest::LogCapture log("debug@KelH264Payload error@KelH264Payload", KelH264PayloadInitialize,
                            KelH264PayloadUninitialize);
    struct Expected {
        std::vector<Bytes> nals;
        // False once any packet of the access unit was missing or refused, or a unit in it was
        // abandoned, even if the units that remain are complete. A duplicate does not clear it.
        bool whole;
        // False when a later timestamp, not the marker, closed the access unit.
        bool marker;
    };
    struct Case {
        const char *name;
        std::vector<In> in;
        std::vector<Expected> expected;
        // Counts units that had been started and were then given up. A fragment that arrives with
        // no unit open adds nothing here, though it still makes the access unit not whole.
        KelUint64 abandoned;
    };
    const Bytes idr = {0x65, 1, 2, 3, 4};
    // A marker closes the access unit even if nothing usable is left in it, hence the expected
    // entries with no units. With a gap at 11 between two timestamps, both neighbours count as not
    // whole, as the missing packet could belong to either. Packets are not reordered: once 12 has
    // come, 11 is late and is dropped. In the timestamp wrap, 0xFFFFFFFF + 3000 is 2999 in 32
    // bits.
    const std::vector<Case> cases = {
        {"fragments in order",
         {{10, 0, false, Fu(S, {1, 2})}, {11, 0, false, Fu(M, {3})}, {12, 0, true, Fu(E, {4})}},
         {{{idr}, true, true}}, 0},
        {"a start bit on a later fragment abandons the open unit",
         {{10, 0, false, Fu(S, {9, 9})}, {11, 0, false, Fu(S, {1, 2})}, {12, 0, true, Fu(E, {3, 4})}},
         {{{idr}, false, true}}, 1},
        {"an end without a start is dropped",
         {{10, 0, false, Fu(E, {3, 4})}, {11, 0, true, {0x41, 7}}},
         {{{{0x41, 7}}, false, true}}, 0},
        {"a middle without a start is dropped",
         {{10, 0, false, Fu(M, {3, 4})}, {11, 0, true, {0x41, 7}}},
         {{{{0x41, 7}}, false, true}}, 0},
        {"start and end together are refused",
         {{10, 0, true, Fu(S | E, {1, 2, 3, 4})}}, {{{}, false, true}}, 0},
        {"a lost middle fragment abandons the unit",
         {{10, 0, false, Fu(S, {1})}, {12, 0, true, Fu(E, {4})}}, {{{}, false, true}}, 1},
        {"fragments across the sequence wrap",
         {{65535, 0, false, Fu(S, {1, 2})}, {0, 0, false, Fu(M, {3})}, {1, 0, true, Fu(E, {4})}},
         {{{idr}, true, true}}, 0},
        {"a duplicate is dropped",
         {{10, 0, false, Fu(S, {1, 2})}, {10, 0, false, Fu(S, {1, 2})}, {11, 0, true, Fu(E, {3, 4})}},
         {{{idr}, true, true}}, 0},
        {"a late packet is dropped",
         {{10, 0, false, {0x67, 1}}, {12, 0, false, {0x68, 2}}, {11, 0, false, {0x06, 3}}, {13, 0, true, {0x65, 4}}},
         {{{{0x67, 1}, {0x68, 2}, {0x65, 4}}, false, true}}, 0},
        {"a new timestamp ends a unit whose marker was lost",
         {{10, 100, false, {0x65, 1}}, {12, 200, true, {0x41, 2}}},
         {{{{0x65, 1}}, false, false}, {{{0x41, 2}}, false, true}}, 0},
        {"timestamps across their wrap",
         {{10, 0xFFFFFFFFu, true, {0x65, 1}}, {11, 2999, true, {0x41, 2}}},
         {{{{0x65, 1}}, true, true}, {{{0x41, 2}}, true, true}}, 0},
        {"a whole unit while a fragmented one is open",
         {{10, 0, false, Fu(S, {1})}, {11, 0, true, {0x41, 2}}}, {{{{0x41, 2}}, false, true}}, 1},
        {"a truncated aggregate is refused whole",
         {{10, 0, false, {0x78, 0, 1, 0x67, 0, 9, 0x68}}, {11, 0, true, {0x65, 1}}},
         {{{{0x65, 1}}, false, true}}, 0},
        {"packets of unsupported kinds are refused",
         {{10, 0, false, {0x79, 0, 0, 0, 1, 0x67}}, {11, 0, false, {0x7D, 0x85}}, {12, 0, false, {0x7C}},
          {13, 0, true, {0x65, 1}}},
         {{{{0x65, 1}}, false, true}}, 0},
        {"the unit open at the marker is abandoned",
         {{10, 0, true, Fu(S, {1})}, {11, 3000, true, Fu(E, {4})}}, {{{}, false, true}, {{}, false, true}}, 1},
        {"PACSI units are left out",
         {{10, 0, true, {0x78, 0, 4, 0x7E, 0xC0, 0, 3, 0, 2, 0x65, 1}}}, {{{{0x65, 1}}, true, true}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelH264DepacketizerStats stats;
        const std::vector<AccessUnit> got = Depacketize(ToSent(c.in), ta.Get(), &stats);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].nals, c.expected[i].nals) << "unit " << i;
            EXPECT_EQ(got[i].whole, c.expected[i].whole) << "unit " << i;
            EXPECT_EQ(got[i].marker, c.expected[i].marker) << "unit " << i;
        }
        EXPECT_EQ(stats.abandonedUnits, c.abandoned);
    }
}

TEST(KelH264Depacketizer, ReassemblyStopsAtTheDecodersLimit) {
    KelTestAllocator ta;
    // The limit counts the rebuilt unit with its header byte: a unit of exactly the limit passes
    // and one byte more is given up.
    for (const size_t length : {kelH264DepacketizerMaxNalBytes, kelH264DepacketizerMaxNalBytes + 1}) {
        SCOPED_TRACE(length);
        const std::vector<Sent> sent = Packetize({{Unit(0x65, length)}}, 1200, true, 1, 0, ta.Get());
        KelH264DepacketizerStats stats;
        const std::vector<AccessUnit> back = Depacketize(sent, ta.Get(), &stats);
        // The access unit is still handed over when its only unit was too large, empty and marked
        // not whole, so the receiver learns that something is missing.
        ASSERT_EQ(back.size(), 1u);
        const bool fits = length <= kelH264DepacketizerMaxNalBytes;
        EXPECT_EQ(back[0].whole, fits);
        EXPECT_EQ(back[0].nals.size(), fits ? 1u : 0u);
        // The unit counts as abandoned once, however many fragments follow. Below, 1198 is the
        // data in a full fragment, 1200 less two header bytes, so the division gives the number of
        // full fragments within the limit and the rest are expected as refused.
        EXPECT_EQ(stats.abandonedUnits, fits ? 0u : 1u);
        // The fragments after the limit find no open unit.
        EXPECT_EQ(stats.refusedPackets, fits ? 0u : sent.size() - (kelH264DepacketizerMaxNalBytes / 1198));
    }
}

TEST(KelH264Depacketizer, AnAccessUnitPastItsByteLimitIsHandedOverAsNotWhole) {
    // Single units of 60,000 bytes, one timestamp, the marker only on the last.
    KelTestAllocator ta;
    const size_t unitBytes = 60000;
    const size_t count = 100;  // about 6 MB in all
    std::vector<Sent> sent;
    for (size_t i = 0; i < count; ++i) {
        // The sequence numbers have no gap, so the only reason for an access unit to be not whole
        // is the byte limit that cuts it.
        sent.push_back({static_cast<KelUint16>(i + 1), 9000, {Unit(0x41, unitBytes, static_cast<KelUint8>(i)),
                                                                i + 1 == count}});
    }
    const std::vector<AccessUnit> got = Depacketize(sent, ta.Get());
    ASSERT_GE(got.size(), 2u);
    size_t units = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        size_t bytes = 0;
        for (const Bytes &b : got[i].nals) {
            bytes += b.size();
        }
        EXPECT_LE(bytes, kelH264DepacketizerMaxAccessUnitBytes);
        // Every part is not whole, the last included: it ends with the marker, but its beginning
        // went out in earlier parts.
        EXPECT_FALSE(got[i].whole);
        EXPECT_EQ(got[i].marker, i + 1 == got.size());
        EXPECT_EQ(got[i].timestamp, 9000u);
        units += got[i].nals.size();
    }
    // Nothing is lost on the way: every unit arrives, in order.
    EXPECT_EQ(units, count);
    // The cut comes just before the unit that would pass the limit, so the first part holds as
    // many 60,000-byte units as fit, rounded down.
    EXPECT_EQ(got[0].nals.size(), kelH264DepacketizerMaxAccessUnitBytes / unitBytes);
}

TEST(KelH264Depacketizer, RunningOutOfMemoryAbandonsUnitsAndLeaksNothing) {
    KelTestAllocator ta;
    KelTestAllocator inputs;  // the received packets' storage never fails
    const Bytes big = Unit(0x65, 5000, 0x5A);
    // The two parameter sets share one aggregate of 1 + 4 + 4 = 9 bytes. The 5,000-byte unit
    // leaves 4,999 bytes after its header and needs five fragments of up to 1,198, so six packets
    // in all carry one access unit.
    const std::vector<Sent> sent = Packetize({{{0x67, 1}, {0x68, 2}, big}}, 1200, true, 7, 0, inputs.Get());
    Buffers packets(inputs.Get());
    for (const Sent &x : sent) {
        packets.Make(x.packet.payload);
    }
    // The callback returns true only when the complete result came through, and false when a
    // failed allocation cost it something. It must start afresh on each call, so the depacketiser
    // and the received units are local to it.
    keltest::FailEachAllocation(&ta, [&](size_t) {
        ReceivedUnits got;
        KelH264Depacketizer d;
        if (KelH264DepacketizerConstruct(&d, ReceivedUnits::Deliver, &got, ta.Get()) == nullptr) {
            // A failed construct is not followed by a destruct, so it must have released whatever
            // it took.
            return false;
        }
        for (size_t i = 0; i < sent.size(); ++i) {
            KelH264DepacketizerPushPacket(&d, sent[i].seq, sent[i].timestamp, sent[i].packet.marker,
                                          &packets.held[i]);
        }
        KelH264DepacketizerFlush(&d);
        KelH264DepacketizerDestruct(&d);
        // The count is tested before the third unit is read; with a unit lost to a failed
        // allocation, nals[2] would lie past the end.
        return got.units.size() == 1 && got.units[0].whole && got.units[0].nals.size() == 3 &&
               got.units[0].nals[2] == big;
    });
}

}  // namespace
