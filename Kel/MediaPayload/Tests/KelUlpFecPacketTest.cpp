// FEC packets and the in-order sender: admission of sequence numbers, the
// wire form (both mask lengths), parsing of malformed payloads, rebuilding of
// any one lost packet of random groups (CSRCs, extensions, padding, lengths,
// the 16-bit wrap), header updates, and sums from a peer that describe no
// packet.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelUlpFecInOrderSender.h"
#include "Kel/MediaPayload/KelUlpFecPacket.h"
#include "Kel/MediaPayload/KelUlpFecXor.h"
#include "Kel/MediaPayload/Tests/KelUlpFecTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using namespace kelfectest;

// An FEC packet that is destructed at scope end.
struct Fec {
    KelUlpFecPacket p;
    explicit Fec(KelAllocator *a) { KelUlpFecPacketConstruct(&p, a); }
    ~Fec() { KelUlpFecPacketDestruct(&p); }
    // KelUlpFecPacket is a C struct with an explicit destruct. A member-wise copy would let two
    // destructors release the same contents, so copying is ruled out.
    Fec(const Fec &) = delete;
    Fec &operator=(const Fec &) = delete;
};

// Adds a packet with no CSRCs or extension whose payload repeats the low byte of seq. The result
// is that of the add itself, so callers use it both to build groups and to observe a refusal.
bool AddSeq(KelUlpFecPacket *fec, KelUint16 seq, KelAllocator *a, size_t length = 10) {
    Packet p(a);
    KelRtpHeaderSetSequenceNumber(&p.header, seq);
    p.SetPayload(Bytes(length, static_cast<KelUint8>(seq)));
    return KelUlpFecPacketAddMediaPacket(fec, &p.header, &p.payload);
}

struct AdmitCase {
    const char *name;
    // These numbers are added in the order given, and then seq is tried against the resulting
    // span.
    std::vector<KelUint16> protect;
    KelUint16 seq;
    bool admitted;
};

// One FEC packet covers offsets 0 to 47 from its lowest number, counted modulo 65536. From 1010
// back to 963 is 47 and fits, while 962 would make it 48. Across the wrap, 65530 to 20 is offset
// 26, 65530 to 42 is offset 48 and too far, and 5 back to 65520 spans 21.
const AdmitCase admitCases[] = {
    {"Empty", {}, 1234, true},
    {"SpanEndsAt47", {1000, 1047}, 1048, false},
    {"Inside", {1000, 1047}, 1020, true},
    {"BeforeBaseWithin47", {1010}, 963, true},
    {"BeforeBaseBy48", {1010}, 962, false},
    {"AlreadyProtected", {1000, 1001}, 1001, false},
    {"AfterBaseLastFits", {1000}, 1047, true},
    {"AcrossTheWrap", {65530}, 20, true},
    {"AcrossTheWrapTooFar", {65530}, 42, false},
    {"BackAcrossTheWrap", {5}, 65520, true},
};

TEST(KelUlpFecPacket, AdmitsWhileTheSpanStaysWithin48) {
    KelTestAllocator t;
    for (const AdmitCase &c : admitCases) {
        Fec fec(t.Get());
        for (KelUint16 s : c.protect) {
            ASSERT_TRUE(AddSeq(&fec.p, s, t.Get())) << c.name;
        }
        // The query and the add have to agree. The query comes first because a successful add sets
        // the bit for seq, after which the same number counts as already protected.
        EXPECT_EQ(c.admitted, KelUlpFecPacketCanAddSeq(&fec.p, c.seq)) << c.name;
        EXPECT_EQ(c.admitted, AddSeq(&fec.p, c.seq, t.Get())) << c.name;
        // Every number keeps its bit when the base moves.
        for (KelUint16 s : c.protect) {
            // In BeforeBaseWithin47 the base drops from 1010 to 963, so the bit for 1010 must
            // shift from offset 0 to offset 47.
            EXPECT_TRUE(KelUlpFecPacketContainsSeq(&fec.p, s)) << c.name << " " << s;
        }
    }
}

TEST(KelUlpFecPacket, MovingBaseKeepsTheSpan) {
    KelTestAllocator t;
    Fec fec(t.Get());
    ASSERT_TRUE(AddSeq(&fec.p, 1010, t.Get()));
    ASSERT_TRUE(AddSeq(&fec.p, 963, t.Get()));
    EXPECT_EQ(963, fec.p.snBase);
    EXPECT_EQ(963, KelUlpFecPacketGetFirstProtectedSeq(&fec.p));
    EXPECT_EQ(1010, KelUlpFecPacketGetLastProtectedSeq(&fec.p));
    // The addable range follows from the protected one: the lowest number is last - 47 and the
    // highest is first + 47. With 963 and 1010 protected the span is full, so both limits coincide
    // with the protected ends and only numbers in between can still be added.
    EXPECT_EQ(963, KelUlpFecPacketGetFirstAddableSeq(&fec.p));
    EXPECT_EQ(1010, KelUlpFecPacketGetLastAddableSeq(&fec.p));
    EXPECT_FALSE(KelUlpFecPacketContainsOneSeq(&fec.p));
}

// Two packets, every field worked out by hand.
TEST(KelUlpFecPacket, EncodesTheHeaderFieldsAndShortMask) {
    KelTestAllocator t;
    Fec fec(t.Get());
    Packet a(t.Get());
    KelRtpHeaderSetSequenceNumber(&a.header, 1000);
    KelRtpHeaderSetPayloadType(&a.header, 96);
    KelRtpHeaderSetMarker(&a.header, true);
    KelRtpHeaderSetTimestamp(&a.header, 0x11111111);
    a.SetPayload({1, 2, 3});
    Packet b(t.Get());
    KelRtpHeaderSetSequenceNumber(&b.header, 1001);
    KelRtpHeaderSetPayloadType(&b.header, 97);
    KelRtpHeaderSetTimestamp(&b.header, 0x22222222);
    b.SetPayload({4, 5});
    ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(&fec.p, &a.header, &a.payload));
    ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(&fec.p, &b.header, &b.payload));
    // Byte 1 is the marker sum 1 ^ 0 in the top bit and the payload type sum 96 ^ 97 = 1. Then
    // come the base 1000 (03 E8), the timestamp sum, the length sum 3 ^ 2 = 1 and the protection
    // length 3, that of the longer payload. Mask C0 00 marks offsets 0 and 1. The payload is 1 ^
    // 4, 2 ^ 5 and 3 ^ 0, the shorter packet counting as padded with zeros.
    const Bytes want = {0x00, 0x81, 0x03, 0xE8, 0x33, 0x33, 0x33, 0x33, 0x00, 0x01,
                        0x00, 0x03, 0xC0, 0x00, 0x05, 0x07, 0x03};
    EXPECT_EQ(Hex(want), Hex(Encode(&fec.p, t.Get())));
    EXPECT_EQ(want.size(), KelUlpFecPacketGetEncodedLength(&fec.p));
}

TEST(KelUlpFecPacket, OffsetSixteenSwitchesToTheLongMask) {
    KelTestAllocator t;
    Fec fec(t.Get());
    ASSERT_TRUE(AddSeq(&fec.p, 500, t.Get(), 30));
    ASSERT_TRUE(AddSeq(&fec.p, 515, t.Get(), 30));
    // The short form puts 14 bytes before the payload: 10 of FEC header, 2 of protection length
    // and 2 of mask. The long form has 4 more mask bytes, hence 18.
    EXPECT_EQ(14u + 30, KelUlpFecPacketGetEncodedLength(&fec.p));
    Bytes shortForm = Encode(&fec.p, t.Get());
    EXPECT_EQ(0, shortForm[0] & 0x40);
    // Offset n is bit n counted from the top of the mask, so 500 sets the first bit of byte 12 and
    // 515, at offset 15, the last bit of byte 13. That is the final place in the 16-bit mask.
    EXPECT_EQ(0x80, shortForm[12]);
    EXPECT_EQ(0x01, shortForm[13]);
    ASSERT_TRUE(AddSeq(&fec.p, 516, t.Get(), 30));
    EXPECT_EQ(18u + 30, KelUlpFecPacketGetEncodedLength(&fec.p));
    Bytes longForm = Encode(&fec.p, t.Get());
    ASSERT_EQ(48u, longForm.size());
    EXPECT_EQ(0x40, longForm[0] & 0x40);
    // Offset 16 is the first bit of the third mask byte. The two bits already set keep their
    // places when the mask grows.
    EXPECT_EQ(Hex({0x80, 0x01, 0x80, 0x00, 0x00, 0x00}), Hex(Bytes(longForm.begin() + 12, longForm.begin() + 18)));
    // Both forms read back to the same protected set.
    for (const Bytes &form : {shortForm, longForm}) {
        KelDataBuffer b = MakeBuffer(form, t.Get());
        KelUlpFecPacket parsed;
        ASSERT_TRUE(KelUlpFecPacketConstructFromPayload(&parsed, &b, t.Get()));
        EXPECT_EQ(500, KelUlpFecPacketGetFirstProtectedSeq(&parsed));
        // The size tells the two forms apart: 14 + 30 = 44 bytes is the short one, which was
        // encoded before 516 was added.
        EXPECT_EQ(form.size() == 44 ? 515 : 516, KelUlpFecPacketGetLastProtectedSeq(&parsed));
        EXPECT_EQ(Hex(form), Hex(Encode(&parsed, t.Get())));
        KelUlpFecPacketDestruct(&parsed);
        KelDataBufferDestruct(&b);
    }
}

struct ParseCase {
    const char *name;
    Bytes bytes;
    bool parses;
};

TEST(KelUlpFecPacket, ParsingChecksEveryLengthAgainstTheBytes) {
    KelTestAllocator t;
    // Bytes 8 and 9 are the length sum, 10, and bytes 10 and 11 the protection length, also 10.
    // The mask protects only the base number, 1.
    const Bytes header = {0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 10, 0, 10, 0x80, 0x00};
    // The 0x40 bit in byte 0 announces the long mask, so the parser must find 18 bytes before the
    // payload instead of 14.
    const Bytes longHeader = {0x40, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 10, 0, 10, 0x80, 0x00, 0, 0, 0, 0};
    auto with = [](Bytes b, size_t extra) {
        b.resize(b.size() + extra, 0x77);
        return b;
    };
    // The cases sit on either side of each limit: 13 bytes against the 14 of a short header, 16
    // against the 18 of a long one, and 9 payload bytes against the 10 announced. The last case
    // announces 65535 bytes and brings none.
    const ParseCase cases[] = {
        {"Empty", {}, false},
        {"ThirteenBytes", Bytes(header.begin(), header.begin() + 13), false},
        {"NinePayloadBytesOfTen", with(header, 9), false},
        {"TenPayloadBytes", with(header, 10), true},
        {"LongMaskCutShort", with(Bytes(longHeader.begin(), longHeader.begin() + 16), 0), false},
        {"LongMaskNinePayloadBytes", with(longHeader, 9), false},
        {"LongMaskTenPayloadBytes", with(longHeader, 10), true},
        {"MaxProtectionLengthNoBytes", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x80, 0}, false},
    };
    for (const ParseCase &c : cases) {
        KelDataBuffer b = MakeBuffer(c.bytes, t.Get());
        KelUlpFecPacket p;
        const bool parsed = KelUlpFecPacketConstructFromPayload(&p, &b, t.Get()) != nullptr;
        EXPECT_EQ(c.parses, parsed) << c.name;
        // Only a successful construct leaves something to destruct. The check for live blocks at
        // the end shows that refused payloads hold on to nothing.
        if (parsed) {
            EXPECT_EQ(10u, KelDataBufferGetLength(&p.payload)) << c.name;
            // A view of the received bytes, not a copy.
            EXPECT_EQ(b.storage, p.payload.storage) << c.name;
            KelUlpFecPacketDestruct(&p);
        }
        KelDataBufferDestruct(&b);
    }
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelUlpFecPacket, HigherProtectionLevelsAreIgnoredAndLogged) {
    keltest::LogCapture log("info@KelFec", KelMediaPayloadInitialize, KelMediaPayloadUninitialize);
    KelTestAllocator t;
    Bytes bytes = {0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 10, 0, 10, 0x80, 0x00};
    // Of the 14 bytes after the header, the protection length claims 10 for level 0. The other 4
    // are the extra bytes named in the log line, and they must not end up in the payload.
    bytes.resize(bytes.size() + 14, 0x11);
    KelDataBuffer b = MakeBuffer(bytes, t.Get());
    KelUlpFecPacket p;
    ASSERT_TRUE(KelUlpFecPacketConstructFromPayload(&p, &b, t.Get()));
    EXPECT_EQ(10u, KelDataBufferGetLength(&p.payload));
    EXPECT_EQ(1u, log.Count("Ignoring FEC layers 1+ (4 extra bytes) in ULP FEC packet"));
    KelUlpFecPacketDestruct(&p);
    KelDataBufferDestruct(&b);
}

// Random groups from the in-order sender, encoded and parsed as a receiver
// would; each packet in turn is the lost one and must come back byte for byte.
TEST(KelUlpFecPacket, RebuildsAnyOneLostPacketOfRandomGroups) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    KelTestAllocator t;
    KelAllocator *a = t.Get();
    // The XOR function is a global pointer that other tests use as well, so the installed one is
    // kept here and put back after the last round.
    const KelUlpFecRtpXorBytesFn installed = kelUlpFecRtpXorBytes_Fn.load();
    for (int round = 0; round < 40; ++round) {
        // Half the rounds on each XOR variant.
        KelUlpFecRtpXorBytesInstall_(round % 2 == 0 ? KelUlpFecRtpXorBytes_C_ : KelUlpFecRtpXorBytes_SSE2_);
        // A count of 1 is a valid group: nothing is subtracted, and the FEC packet alone must
        // yield the lost one. In the wrap rounds first lies between 65536 - count and 65535. With
        // a count of 10 and a draw of 3, it is 65532 and the group runs on through 65535 and 0 to
        // 5.
        const size_t count = 1 + rng() % kelUlpFecMaxProtected;
        // Every fourth round crosses the 16-bit wrap.
        const KelUint16 first = round % 4 == 0 ? static_cast<KelUint16>(65536 - rng() % count - 1)
                                               : static_cast<KelUint16>(rng());
        std::vector<Packet> packets;
        // With the room reserved, emplace_back does not move the packets already built.
        packets.reserve(count);
        Fec fec(a);
        for (size_t i = 0; i < count; ++i) {
            packets.emplace_back(a);
            RandomPacket(rng, static_cast<KelUint16>(first + i), 0x5555, 0, 300, &packets.back());
            ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(&fec.p, &packets.back().header, &packets.back().payload));
        }
        const Bytes wire = Encode(&fec.p, a);
        for (size_t lost = 0; lost < count; ++lost) {
            // Subtracting changes the sums and the mask, so each lost packet starts from a fresh
            // parse of the same wire bytes.
            KelDataBuffer b = MakeBuffer(wire, a);
            KelUlpFecPacket parsed;
            ASSERT_TRUE(KelUlpFecPacketConstructFromPayload(&parsed, &b, a));
            for (size_t i = 0; i < count; ++i) {
                if (i != lost) {
                    // XOR undoes itself, so once the other packets are taken out the sums hold
                    // exactly the fields and bytes of the lost one, and the mask holds its number
                    // alone.
                    ASSERT_TRUE(KelUlpFecPacketSubtractMediaPacket(&parsed, &packets[i].header, &packets[i].payload));
                }
            }
            Packet rebuilt(a);
            // The FEC header has no field for the SSRC, so the caller supplies the one the media
            // packets were made with. A wrong value would show in the byte comparison.
            ASSERT_TRUE(KelUlpFecPacketGetRecoveredMediaPacket(&parsed, 0x5555, &rebuilt.header, &rebuilt.payload));
            EXPECT_EQ(Hex(packets[lost].Bytes_()), Hex(rebuilt.Bytes_())) << "round " << round << " lost " << lost;
            // The received bytes stay as they came.
            EXPECT_EQ(wire, BufferBytes(b));
            KelUlpFecPacketDestruct(&parsed);
            KelDataBufferDestruct(&b);
        }
    }
    KelUlpFecRtpXorBytesInstall_(installed);
}

TEST(KelUlpFecPacket, ShorterLostPacketComesBackAtItsOwnLength) {
    KelTestAllocator t;
    Fec fec(t.Get());
    Packet longer(t.Get());
    KelRtpHeaderSetSequenceNumber(&longer.header, 7);
    longer.SetPayload(Bytes(100, 0xAB));
    Packet shorter(t.Get());
    KelRtpHeaderSetSequenceNumber(&shorter.header, 8);
    shorter.SetPayload(Bytes(40, 0xCD));
    ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(&fec.p, &longer.header, &longer.payload));
    ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(&fec.p, &shorter.header, &shorter.payload));
    // The payload sum is as long as the longest packet. The length sum is 100 ^ 40 = 76, and
    // subtracting the longer packet gives 76 ^ 100 = 40. The rebuilt payload is cut there,
    // although the sum still has 100 bytes, the last 60 of them zero.
    EXPECT_EQ(100u, KelDataBufferGetLength(&fec.p.payload));
    ASSERT_TRUE(KelUlpFecPacketSubtractMediaPacket(&fec.p, &longer.header, &longer.payload));
    Packet rebuilt(t.Get());
    ASSERT_TRUE(KelUlpFecPacketGetRecoveredMediaPacket(&fec.p, 0, &rebuilt.header, &rebuilt.payload));
    EXPECT_EQ(Bytes(40, 0xCD), BufferBytes(rebuilt.payload));
    EXPECT_EQ(8, rebuilt.Seq());
}

// Sums a peer sends that describe no packet: each must be refused, never read
// past the payload or wrap a length.
struct BadSumsCase {
    const char *name;
    // These are the sums as they would stand once a single packet is left: its CSRC count,
    // extension bit, and the length of all that follows its 12-byte fixed header.
    KelUint8 cc;
    KelUint8 x;
    KelUint16 lengthRecovery;
    Bytes payload;
};

TEST(KelUlpFecPacket, RefusesSumsThatDescribeNoPacket) {
    KelTestAllocator t;
    // CSRCs take 4 bytes each, and an extension takes 4 plus 4 for each word it announces. In
    // order, the refusals rest on 8 > 4 and 8 > 6 against the length sum, then 12 > 8, 4 + 4 > 6
    // and 4 + 8 > 8 against the payload, and finally a length sum of 9 with 8 bytes present.
    const BadSumsCase cases[] = {
        // Two CSRCs read 8 bytes, but the protected packet was 4 bytes long.
        {"CsrcsLongerThanThePacket", 2, 0, 4, Bytes(8, 1)},
        {"ExtensionLongerThanThePacket", 0, 1, 6, {0xBE, 0xDE, 0x00, 0x01, 1, 2, 3, 4}},
        {"CsrcsPastThePayload", 3, 0, 8, Bytes(8, 1)},
        {"ExtensionHeaderPastThePayload", 1, 1, 6, Bytes(6, 1)},
        {"ExtensionDataPastThePayload", 0, 1, 8, {0xBE, 0xDE, 0x00, 0x02, 1, 2, 3, 4}},
        {"LengthPastThePayload", 0, 0, 9, Bytes(8, 1)},
    };
    for (const BadSumsCase &c : cases) {
        Fec fec(t.Get());
        fec.p.snBase = 100;
        // One bit set means one packet missing, the state in which rebuilding is possible. The
        // refusal then has to come from the sums and not from the mask. Offset 3 from base 100
        // makes the number 103.
        fec.p.snMask = KelUlpFecPacketFecMaskBit_(3);
        fec.p.ccRecovery = c.cc;
        fec.p.xRecovery = c.x;
        fec.p.lengthRecovery = c.lengthRecovery;
        KelDataBuffer b = MakeBuffer(c.payload, t.Get());
        // The FEC packet keeps its own hold on the bytes, so b can be destructed before the
        // rebuild reads them.
        KelDataBufferAssign(&fec.p.payload, &b);
        KelDataBufferDestruct(&b);
        Packet rebuilt(t.Get());
        EXPECT_FALSE(KelUlpFecPacketGetRecoveredMediaPacket(&fec.p, 1, &rebuilt.header, &rebuilt.payload)) << c.name;
    }
    // The same sums with a length that covers the tail do rebuild.
    Fec fec(t.Get());
    fec.p.snBase = 100;
    fec.p.snMask = KelUlpFecPacketFecMaskBit_(3);
    fec.p.ccRecovery = 2;
    // Two CSRCs use up all 8 bytes, which leaves a rebuilt packet with an empty payload. This is
    // the exact limit that the first case above exceeds.
    fec.p.lengthRecovery = 8;
    KelDataBuffer b = MakeBuffer({0, 0, 0, 1, 0, 0, 0, 2}, t.Get());
    KelDataBufferAssign(&fec.p.payload, &b);
    KelDataBufferDestruct(&b);
    Packet rebuilt(t.Get());
    ASSERT_TRUE(KelUlpFecPacketGetRecoveredMediaPacket(&fec.p, 1, &rebuilt.header, &rebuilt.payload));
    EXPECT_EQ(103, rebuilt.Seq());
    ASSERT_EQ(2u, KelRtpHeaderGetNumContributingSources(&rebuilt.header));
    EXPECT_EQ(2u, KelRtpHeaderGetContributingSource(&rebuilt.header, 1));
    EXPECT_EQ(0u, KelDataBufferGetLength(&rebuilt.payload));
}

TEST(KelUlpFecPacket, HeaderUpdateMovesTheSumsToTheNewHeader) {
    KelTestAllocator t;
    KelAllocator *a = t.Get();
    std::mt19937 rng(7);
    std::vector<Packet> packets;
    packets.reserve(3);
    Fec fec(a);
    for (KelUint16 s = 10; s < 13; ++s) {
        packets.emplace_back(a);
        RandomPacket(rng, s, 9, 10, 50, &packets.back());
        // Random packets may carry an extension. Removing it lets this test decide which header
        // has one and how long it is.
        KelRtpHeaderRemoveExtension(&packets.back().header);
        ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(&fec.p, &packets.back().header, &packets.back().payload));
    }
    // What the media connection does at send time: same length, new fields
    // and extension bytes.
    Packet sent(packets[1]);
    KelRtpHeaderSetTimestamp(&sent.header, 0xCAFEBABE);
    KelRtpHeaderSetMarker(&sent.header, !KelRtpHeaderHasMarker(&sent.header));
    KelDataBuffer ext = MakeBuffer({0x10, 0xAA, 0xBB, 0x00}, a);
    KelRtpHeaderSetExtension(&sent.header, 0xBEDE, &ext);
    KelDataBufferDestruct(&ext);
    Packet unsent(packets[1]);
    KelDataBuffer zero = MakeBuffer({0, 0, 0, 0}, a);
    KelRtpHeaderSetExtension(&unsent.header, 0xBEDE, &zero);
    KelDataBufferDestruct(&zero);
    // Start from the placeholder extension, as the sender does.
    Fec placeholder(a);
    for (int i = 0; i < 3; ++i) {
        const Packet &p = i == 1 ? unsent : packets[i];
        ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(&placeholder.p, &p.header, &p.payload));
    }
    // The update takes the old header's fields out of the sums and puts the new ones in without
    // needing the payload. After packets 10 and 12 are subtracted, the rebuilt packet must equal
    // the one sent, not the one first added.
    ASSERT_TRUE(KelUlpFecPacketUpdateMediaHeader(&placeholder.p, &unsent.header, &sent.header));
    ASSERT_TRUE(KelUlpFecPacketSubtractMediaPacket(&placeholder.p, &packets[0].header, &packets[0].payload));
    ASSERT_TRUE(KelUlpFecPacketSubtractMediaPacket(&placeholder.p, &packets[2].header, &packets[2].payload));
    Packet rebuilt(a);
    ASSERT_TRUE(KelUlpFecPacketGetRecoveredMediaPacket(&placeholder.p, 9, &rebuilt.header, &rebuilt.payload));
    EXPECT_EQ(Hex(sent.Bytes_()), Hex(rebuilt.Bytes_()));

    // Refusals leave the packet as it was.
    const Bytes before = Encode(&fec.p, a);
    Packet otherSeq(packets[1]);
    // The number 12 is itself protected by this group, so the refusal must come from the old and
    // new headers having different numbers.
    KelRtpHeaderSetSequenceNumber(&otherSeq.header, 11 + 1);
    Packet unprotected(packets[1]);
    KelRtpHeaderSetSequenceNumber(&unprotected.header, 40);
    EXPECT_FALSE(KelUlpFecPacketUpdateMediaHeader(&fec.p, &packets[1].header, &otherSeq.header));
    // The extension adds 4 bytes of header and 4 of data, so the new header is 8 bytes longer than
    // the one in the sums.
    EXPECT_FALSE(KelUlpFecPacketUpdateMediaHeader(&fec.p, &packets[1].header, &sent.header));  // longer header
    EXPECT_FALSE(KelUlpFecPacketUpdateMediaHeader(&fec.p, &unprotected.header, &unprotected.header));
    EXPECT_EQ(before, Encode(&fec.p, a));
}

TEST(KelUlpFecPacket, HeadersOf76BytesOrMoreTakeNoPart) {
    KelTestAllocator t;
    KelAllocator *a = t.Get();
    Packet fits(a);  // 12 + 15 CSRCs = 72 bytes
    KelRtpHeaderSetSequenceNumber(&fits.header, 1);
    for (KelUint32 i = 0; i < 15; ++i) {
        KelRtpHeaderAddContributingSource(&fits.header, i);
    }
    fits.SetPayload({1, 2, 3});
    Packet tooLong(fits);  // plus an empty extension block: 76 bytes
    KelDataBuffer none;
    KelDataBufferConstruct(&none, 0, a);
    KelRtpHeaderSetExtension(&tooLong.header, 1, &none);
    KelDataBufferDestruct(&none);
    Fec fec(a);
    EXPECT_FALSE(KelUlpFecPacketAddMediaPacket(&fec.p, &tooLong.header, &tooLong.payload));
    // A refused add must not set the mask bit. Otherwise the FEC packet would claim to protect a
    // packet that is not in its sums.
    EXPECT_FALSE(KelUlpFecPacketContainsAnySeq(&fec.p));
    ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(&fec.p, &fits.header, &fits.payload));
    const Bytes before = Encode(&fec.p, a);
    // The packet tooLong is a copy of fits and has the same number, 1, which is protected here.
    // The refusal is therefore due to the header and not to a missing mask bit.
    EXPECT_FALSE(KelUlpFecPacketSubtractMediaPacket(&fec.p, &tooLong.header, &tooLong.payload));
    EXPECT_FALSE(KelUlpFecPacketUpdateMediaHeader(&fec.p, &fits.header, &tooLong.header));
    EXPECT_EQ(before, Encode(&fec.p, a));
}

// The sender: a frame's packets share an FEC packet until closed; a number
// that does not fit completes the previous one in the same call.
TEST(KelUlpFecInOrderSender, GroupsFramesAndCompletesWhatDoesNotFit) {
    KelTestAllocator t;
    KelAllocator *a = t.Get();
    KelUlpFecInOrderSender sender;
    KelUlpFecInOrderSenderConstruct(&sender, a);
    KelVector_KelUlpFecPacketPtr protecting;
    KelVector_KelUlpFecPacketPtr completed;
    KelVectorConstructDefault(&protecting, a);
    KelVectorConstructDefault(&completed, a);
    // The protecting list is cleared before each call, so it shows only the FEC packets for the
    // packet just sent. The completed list is left to grow, and the counts below are totals over
    // all calls so far.
    auto send = [&](KelUint16 seq, bool close) {
        Packet p(a);
        KelRtpHeaderSetSequenceNumber(&p.header, seq);
        p.SetPayload(Bytes(20, static_cast<KelUint8>(seq)));
        KelVectorClear(&protecting);
        return KelUlpFecInOrderSenderProcessPacket(&sender, &p.header, &p.payload, close, &protecting, &completed);
    };
    // Frame of three packets.
    ASSERT_TRUE(send(100, false));
    ASSERT_TRUE(send(101, false));
    EXPECT_EQ(0u, KelVectorSize(&completed));
    ASSERT_EQ(1u, KelVectorSize(&protecting));
    // The raw pointer outlives the next clearing of the list because the sender still shares the
    // open FEC packet, and afterwards the completed list does.
    KelUlpFecPacket *first = KelSharedPtrGet(protecting.begin);
    ASSERT_TRUE(send(102, true));
    ASSERT_EQ(1u, KelVectorSize(&completed));
    EXPECT_EQ(first, KelSharedPtrGet(completed.begin));
    EXPECT_EQ(100, KelUlpFecPacketGetFirstProtectedSeq(first));
    EXPECT_EQ(102, KelUlpFecPacketGetLastProtectedSeq(first));
    // A frame longer than 48 packets: 103 + 48 does not fit the first FEC
    // packet and completes it; closing completes the second in the same call.
    for (KelUint16 s = 103; s < 103 + 48; ++s) {
        ASSERT_TRUE(send(s, false));
    }
    EXPECT_EQ(1u, KelVectorSize(&completed));
    // Number 151 would be offset 48. The call completes the packet for 103 to 150, starts a new
    // one with 151 and, since close is set, completes that too: 1 + 2 = 3.
    ASSERT_TRUE(send(103 + 48, true));
    ASSERT_EQ(3u, KelVectorSize(&completed));
    EXPECT_EQ(103, KelUlpFecPacketGetFirstProtectedSeq(KelSharedPtrGet(completed.begin + 1)));
    EXPECT_EQ(150, KelUlpFecPacketGetLastProtectedSeq(KelSharedPtrGet(completed.begin + 1)));
    EXPECT_EQ(151, KelUlpFecPacketGetFirstProtectedSeq(KelSharedPtrGet(completed.begin + 2)));
    EXPECT_TRUE(KelUlpFecPacketContainsOneSeq(KelSharedPtrGet(completed.begin + 2)));
    // The protecting list must name the packet that holds 151, not the one that 151 pushed out.
    EXPECT_EQ(KelSharedPtrGet(completed.begin + 2), KelSharedPtrGet(protecting.begin));
    // No protecting list is fine.
    Packet p(a);
    KelRtpHeaderSetSequenceNumber(&p.header, 200);
    // With close false the FEC packet for 200 is still open when the sender is destructed, so the
    // final check for live blocks also covers a group that was never completed.
    ASSERT_TRUE(KelUlpFecInOrderSenderProcessPacket(&sender, &p.header, &p.payload, false, nullptr, &completed));
    KelVectorDestruct(&protecting);
    KelVectorDestruct(&completed);
    KelUlpFecInOrderSenderDestruct(&sender);
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelUlpFecInOrderSender, AllocationFailuresReturnFalseAndLeakNothing) {
    size_t failures = 0;
    // Each turn makes a later allocation fail, with a new allocator and sender so that nothing
    // carries over. The loop ends at the first n for which the call succeeds.
    for (size_t n = 1; n < 20; ++n) {
        KelTestAllocator t;
        KelAllocator *a = t.Get();
        KelUlpFecInOrderSender sender;
        KelUlpFecInOrderSenderConstruct(&sender, a);
        KelVector_KelUlpFecPacketPtr completed;
        KelVectorConstructDefault(&completed, a);
        bool ok;
        {
            Packet p(a);
            KelRtpHeaderSetSequenceNumber(&p.header, 1);
            p.SetPayload(Bytes(20, 1));
            // Failures are armed only after the media packet has its payload, so they strike
            // inside the sender. The inner scope then releases that packet before live blocks are
            // counted.
            t.FailNth(n, true);
            // One list serves as both protecting and completed, so a single call with close set
            // makes the sender append to it in both roles.
            ok = KelUlpFecInOrderSenderProcessPacket(&sender, &p.header, &p.payload, true, &completed, &completed);
            t.FailNone();
        }
        KelVectorDestruct(&completed);
        KelUlpFecInOrderSenderDestruct(&sender);
        EXPECT_EQ(0u, t.BlocksLive()) << n;
        if (ok) {
            break;
        }
        ++failures;
    }
    // At least three different allocations must have failed in turn. Without this check, a call
    // that succeeded at once would pass the test and exercise no failure path.
    EXPECT_GE(failures, 3u);
}

}  // namespace
