/*
 * Checks the reading and writing of RTCP datagrams by turning bytes into packet records, turning
 * records into bytes, and comparing the two as hex. Many tests go through Packet, which ties one
 * packet record to an allocator, and through ExpectRoundTrip, which puts a minimal receiver report
 * in front of a body and expects the writer to return the bytes that were parsed. Others build a
 * record by hand and write it alone or append it to a packet, which shows what the constructors,
 * setters and writers refuse. Tests of calculated delays switch on a process-wide test clock and
 * have to switch it off again, or the next test would inherit it.
 */
#include <gtest/gtest.h>

#include "Kel/Os/KelTime.h"
#include "Kel/Rtp/KelRtcpPacket.h"
#include "Kel/Rtp/Tests/KelRtpTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// The length is passed explicitly, so zero octets inside a datagram do not end the string. The
// caller destructs the result, and the allocator has to live until then.
KelString MakeString(const Bytes &b, KelAllocator *a) {
    KelString s;
    KelStringConstructCStrLen(&s, reinterpret_cast<const char *>(b.data()), b.size(), a);
    return s;
}

// Network byte order, highest octet first: 0x01020304 becomes 1, 2, 3, 4.
Bytes U32(KelUint32 v) {
    return {static_cast<KelUint8>(v >> 24), static_cast<KelUint8>(v >> 16), static_cast<KelUint8>(v >> 8),
            static_cast<KelUint8>(v)};
}

// Joins the parts without any filling, so a test must make the length field of a header agree with
// the bytes that it lists.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A minimal receiver report: reporter SSRC 1, no blocks.
const Bytes kRr = {0x80, 201, 0, 1, 0, 0, 0, 1};

// A packet record on a test allocator, parsed from or written to bytes.
struct Packet {
    KelTestAllocator t;
    KelRtcpPacket p;
    // Both members exist before this body runs, and the destructor body runs before either is
    // destroyed, so the allocator outlives what the packet record obtained from it.
    Packet() { KelRtcpPacketConstructDefault(&p, t.Get()); }
    ~Packet() { KelRtcpPacketDestruct(&p); }
    // May be called again on the same Packet; the new datagram then replaces the old records. The
    // input string is destructed before the return, so tests that look at the records afterwards
    // also rely on these not pointing into it.
    bool Parse(const Bytes &bytes) {
        KelString s = MakeString(bytes, t.Get());
        bool ok = KelRtcpPacketParseNetworkPacket(&p, &s);
        KelStringDestruct(&s);
        return ok;
    }
    // Writes every subpacket after the first (the RR used to make the packet writable).
    Bytes WriteRaw() {
        KelString s;
        KelStringConstructDefault(&s, t.Get());
        // The output holds the whole packet, the leading report included. The length query is
        // checked against the bytes really written on each call. EXPECT is used here because an
        // ASSERT contains a plain return, which does not compile in a function that returns Bytes.
        EXPECT_TRUE(KelRtcpPacketGetNetworkPacket(&p, &s));
        EXPECT_EQ(s.length, KelRtcpPacketGetNetworkPacketLength(&p));
        Bytes b = StringBytes(s);
        KelStringDestruct(&s);
        return b;
    }
    KelRtcpSubpacket *At(size_t i) { return KelRtcpPacketGetSubpacket(&p, i); }
    size_t Count() { return KelRtcpPacketGetSubpacketCount(&p); }
};

// Parses RR + body, checks it reads, and that writing gives the same bytes back.
void ExpectRoundTrip(const Bytes &subpacket) {
    // The report in front is needed because the writer refuses a packet that starts with, for
    // example, an SDES. A failing ASSERT leaves only this helper, and the calling test goes on.
    Packet pk;
    const Bytes all = Cat({kRr, subpacket});
    ASSERT_TRUE(pk.Parse(all)) << Hex(subpacket);
    EXPECT_EQ(Hex(all), Hex(pk.WriteRaw()));
}

// ---- golden vectors and malformed input ----

TEST(KelRtcpPacket, RefusesMalformedDatagrams) {
    // The first octet holds the version in its top two bits, then the padding bit, then a five-bit
    // count: 0x80 is version 2, count 0. The length field counts 32-bit words less one, so 1
    // stands for 8 bytes and 2 for 12. A row meant to fail for its body needs a correct length, or
    // it would be refused earlier and prove nothing about the body.
    const Bytes bad[] = {
        {},
        {0x80},
        {0x80, 201, 0},
        {0x40, 201, 0, 1, 0, 0, 0, 1},              // version 1
        {0x80, 201, 0, 2, 0, 0, 0, 1},              // length past the end
        Cat({kRr, {0x80, 201}}),                    // trailing bytes that are no header
        {0xA0, 201, 0, 1, 0, 0, 0, 1},              // padding bit, nothing after the body
        Cat({{0xA0, 201, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 3}}),  // padding count does not match
        {0x81, 201, 0, 1, 0, 0, 0, 1},              // one report block announced, none present
        {0x81, 202, 0, 2, 0, 0, 0, 7, 1, 2, 0, 0},  // SDES item text reaching the body end
        {0x81, 202, 0, 2, 0, 0, 0, 7, 9, 0, 0, 0},  // SDES item type 9
        {0x82, 202, 0, 2, 0, 0, 0, 7, 0, 0, 0, 0},  // two SDES chunks announced, one present
        {0x80, 203, 0, 0},                          // BYE without sources
        {0x80, 204, 0, 1, 0, 0, 0, 1},              // APP without a name
        Cat({{0x81, 205, 0, 2}, U32(1), U32(2)}),   // NACK without FCI
        Cat({{0x81, 206, 0, 3}, U32(1), U32(2), U32(0)}),  // PLI with FCI
    };
    for (const Bytes &b : bad) {
        // A new packet for each row keeps a refusal from depending on what an earlier row left in
        // the records.
        Packet pk;
        EXPECT_FALSE(pk.Parse(b)) << Hex(b);
    }
}

TEST(KelRtcpPacket, PaddingEndsTheDatagram) {
    Packet pk;
    // 0xA0 is version 2 with the padding bit set. Length 1 covers the first 8 bytes; the four
    // octets behind them are the padding, whose last octet gives its size, 4. They do not count as
    // a second subpacket.
    ASSERT_TRUE(pk.Parse({0xA0, 201, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4}));
    EXPECT_EQ(1u, pk.Count());
}

TEST(KelRtcpPacket, ReportsRoundTrip) {
    KelTestAllocator t;
    KelRtcpPacket p;
    KelRtcpPacketConstructDefault(&p, t.Get());
    // One variable serves for all five kinds in turn: construct one member, append, destruct, then
    // construct the next. This works because appending gives the packet a record of its own, which
    // survives the destruction of sp. Constructing the next kind without the destruct would lose
    // what the previous one had allocated.
    KelRtcpSubpacket sp;
    KelRtcpSrConstructDefault(&sp.sr, t.Get());
    KelRtcpSrSetSource(&sp.sr, 0x11223344);
    KelRtcpSrSetNtpTimestamp(&sp.sr, 0x0102030405060708ull);
    KelRtcpSrSetRtpTimestamp(&sp.sr, 9);
    KelRtcpSrSetSenderPacketCount(&sp.sr, 10);
    KelRtcpSrSetSenderOctetCount(&sp.sr, 11);
    KelRtcpReportBlock block;
    KelRtcpReportBlockConstructDefault(&block);
    KelRtcpReportBlockSetSource(&block, 0xAABBCCDD);
    KelRtcpReportBlockSetLossFraction(&block, 64);
    // The loss count is a signed 24-bit number, so -1 goes out as FF FF FF, right after the loss
    // fraction 64, which is 0x40.
    KelRtcpReportBlockSetPacketsLost(&block, -1);
    KelRtcpReportBlockSetExtendedSequenceNumber(&block, 70000);
    KelRtcpReportBlockSetJitter(&block, 12);
    KelRtcpReportBlockSetLastSrTime(&block, 13);
    KelRtcpReportBlockSetDelaySinceLastSr(&block, 14);
    ASSERT_TRUE(KelVectorPushBack(KelRtcpSrGetReportBlocks(&sp.sr), &block));
    ASSERT_TRUE(KelRtcpPacketAppendSubpacket(&p, &sp));
    KelRtcpSubpacketDestruct(&sp);

    // SDES with a CNAME and a PRIV item, and a chunk without items.
    KelRtcpSdesConstructDefault(&sp.sdes, t.Get());
    KelRtcpSdesChunk chunk;
    KelRtcpSdesChunkConstructDefault(&chunk, t.Get());
    KelRtcpSdesChunkSetSource(&chunk, 0x11223344);
    KelRtcpSdesItem item;
    KelRtcpSdesItemConstructDefault(&item, t.Get());
    KelRtcpSdesItemSetType(&item, KEL_RTCP_SDES_CNAME);
    ASSERT_TRUE(KelRtcpSdesItemSetText(&item, "user@host"));
    // The vector keeps its own copy. The same item is turned into a PRIV below, and the parsed
    // packet must still show "user@host" in first place.
    KelVectorPushBack(KelRtcpSdesChunkGetItems(&chunk), &item);
    KelRtcpSdesItemPriv priv;
    KelRtcpSdesItemPrivConstructDefault(&priv, t.Get());
    KelRtcpSdesItemPrivSetPrefixCStr(&priv, "talvo");
    KelRtcpSdesItemPrivSetTextCStr(&priv, "v1");
    KelRtcpSdesItemSetType(&item, KEL_RTCP_SDES_PRIV);
    // Packs the prefix length, the prefix and the text into the item's text: 1 + 5 + 2 = 8 octets
    // for "talvo" and "v1". The item then no longer needs priv, which can be destructed.
    ASSERT_TRUE(KelRtcpSdesItemPrivWriteToItem(&priv, &item));
    KelRtcpSdesItemPrivDestruct(&priv);
    KelVectorPushBack(KelRtcpSdesChunkGetItems(&chunk), &item);
    KelVectorPushBack(KelRtcpSdesGetChunks(&sp.sdes), &chunk);
    KelRtcpSdesChunkDestruct(&chunk);
    KelRtcpSdesChunkConstructDefault(&chunk, t.Get());
    KelRtcpSdesChunkSetSource(&chunk, 5);
    KelVectorPushBack(KelRtcpSdesGetChunks(&sp.sdes), &chunk);
    KelRtcpSdesChunkDestruct(&chunk);
    KelRtcpSdesItemDestruct(&item);
    ASSERT_TRUE(KelRtcpPacketAppendSubpacket(&p, &sp));
    KelRtcpSubpacketDestruct(&sp);

    // BYE with a reason, APP with 5 data bytes, an unknown type.
    KelVector_KelUint32 sources;
    KelVectorConstructDefault(&sources, t.Get());
    KelUint32 ssrc = 0x11223344;
    KelVectorPushBack(&sources, &ssrc);
    KelString reason;
    KelStringConstructCStr(&reason, "gone", t.Get());
    ASSERT_TRUE(KelRtcpByeConstructFull(&sp.bye, &sources, &reason, t.Get()));
    ASSERT_TRUE(KelRtcpPacketAppendSubpacket(&p, &sp));
    KelRtcpSubpacketDestruct(&sp);
    KelString name, data;
    KelStringConstructCStr(&name, "TALV", t.Get());
    KelStringConstructCStr(&data, "abcd", t.Get());
    ASSERT_TRUE(KelRtcpAppConstructFull(&sp.app, 3, &name, &data, t.Get()));
    ASSERT_TRUE(KelRtcpPacketAppendSubpacket(&p, &sp));
    KelRtcpSubpacketDestruct(&sp);
    ASSERT_TRUE(KelRtcpUnknownConstructFull(&sp.unk, 210, 7, &data, t.Get()));
    ASSERT_TRUE(KelRtcpPacketAppendSubpacket(&p, &sp));
    KelRtcpSubpacketDestruct(&sp);

    // Written in a single call, so the offsets used below count from the start of the SR.
    KelString wire;
    KelStringConstructDefault(&wire, t.Get());
    ASSERT_TRUE(KelRtcpPacketGetNetworkPacket(&p, &wire));
    const Bytes bytes = StringBytes(wire);
    // SR: 4 header + 24 sender part + 24 report block = 52. SDES: 4 header, a first chunk of 4 +
    // 11 + 10 = 25 filled up to 28, and a second of 8, which makes 40. BYE: 4 + 4 + 1 + 4 = 13,
    // filled up to 16. APP: header, SSRC, name and data of 4 each. The unknown subpacket: 4 + 4.
    ASSERT_EQ(52u + 40 + 16 + 16 + 8, bytes.size());
    // 0x81 is version 2 with one report block, and length 12 means 13 words, the 52 bytes of the
    // SR.
    EXPECT_EQ(Hex({0x81, 200, 0, 12}), Hex(Bytes(bytes.begin(), bytes.begin() + 4)));
    // The report block starts at byte 28 with its SSRC, so the loss fraction is at 32 and the
    // three octets of the loss count follow.
    EXPECT_EQ(Hex({0x40, 0xFF, 0xFF, 0xFF}), Hex(Bytes(bytes.begin() + 32, bytes.begin() + 36)));  // loss -1
    // Two chunks in 10 words. The header sits at 52, so the first chunk takes bytes 56 to 83 and
    // the second starts at 84.
    EXPECT_EQ(Hex({0x82, 202, 0, 9}), Hex(Bytes(bytes.begin() + 52, bytes.begin() + 56)));
    // The chunk without items: its SSRC and four zero octets.
    EXPECT_EQ(Hex({0, 0, 0, 5, 0, 0, 0, 0}), Hex(Bytes(bytes.begin() + 84, bytes.begin() + 92)));

    Packet back;
    ASSERT_TRUE(back.Parse(bytes));
    // The five records come back in the order in which they were appended, and the indexes below
    // rely on that.
    ASSERT_EQ(5u, back.Count());
    KelRtcpSr *sr = KelRtcpSubpacketGetSr(back.At(0));
    EXPECT_EQ(0x0102030405060708ull, KelRtcpSrGetNtpTimestamp(sr));
    KelRtcpReportBlock *rb = KelVectorAt(KelRtcpSrGetReportBlocks(sr), 0);
    EXPECT_EQ(-1, KelRtcpReportBlockGetPacketsLost(rb));
    EXPECT_EQ(70000u, KelRtcpReportBlockGetExtendedSequenceNumber(rb));
    KelRtcpSdes *sdes = KelRtcpSubpacketGetSdes(back.At(1));
    KelRtcpSdesChunk *c0 = KelVectorAt(KelRtcpSdesGetChunks(sdes), 0);
    EXPECT_STREQ("user@host", KelRtcpSdesItemGetText(KelVectorAt(KelRtcpSdesChunkGetItems(c0), 0)));
    KelRtcpSdesItemPriv decoded;
    // Decoding fills a separate record with its own strings, which has to be destructed. It
    // returns null on a text that does not hold a valid PRIV.
    ASSERT_TRUE(KelRtcpSdesItemPrivConstructItem(&decoded, KelVectorAt(KelRtcpSdesChunkGetItems(c0), 1)));
    EXPECT_STREQ("talvo", KelStringGetCStr(KelRtcpSdesItemPrivGetPrefix(&decoded)));
    EXPECT_STREQ("v1", KelStringGetCStr(KelRtcpSdesItemPrivGetText(&decoded)));
    KelRtcpSdesItemPrivDestruct(&decoded);
    EXPECT_STREQ("gone", KelStringGetCStr(KelRtcpByeGetReason(KelRtcpSubpacketGetBye(back.At(2)))));
    EXPECT_STREQ("abcd", KelStringGetCStr(KelRtcpAppGetData(KelRtcpSubpacketGetApp(back.At(3)))));
    EXPECT_EQ(210u, KelRtcpSubpacketGetType(back.At(4)));
    EXPECT_EQ(7, KelRtcpUnknownGetSubtype(KelRtcpSubpacketGetUnknown(back.At(4))));
    EXPECT_EQ(Hex(bytes), Hex(back.WriteRaw()));

    // Reparsing a shorter datagram into the same packet drops the extra records.
    ASSERT_TRUE(back.Parse(Cat({kRr, kRr})));
    // The packet held five records before; a count above 2 would mean that old records had
    // survived the second parse.
    EXPECT_EQ(2u, back.Count());

    KelStringDestruct(&wire);
    KelStringDestruct(&name);
    KelStringDestruct(&data);
    KelStringDestruct(&reason);
    KelVectorDestruct(&sources);
    KelRtcpPacketDestruct(&p);
}

TEST(KelRtcpPacket, RecordRulesAndRefusals) {
    KelTestAllocator t;
    KelRtcpReportBlock b;
    KelRtcpReportBlockConstructDefault(&b);
    // Values outside the signed 24-bit range, -8388608 to 8388607, are clamped instead of wrapped.
    // -9000000 becomes the minimum, held in the field as the 24-bit pattern 0x800000.
    KelRtcpReportBlockSetPacketsLost(&b, -9000000);
    EXPECT_EQ(0x800000u, b.packetsLost);
    KelRtcpReportBlockSetPacketsLost(&b, 9000000);
    EXPECT_EQ(8388607, KelRtcpReportBlockGetPacketsLost(&b));

    KelRtcpSdesItem item;
    KelRtcpSdesItemConstructDefault(&item, t.Get());
    // One octet carries the length of the text on the wire, so 255 characters is the most an item
    // can hold.
    EXPECT_TRUE(KelRtcpSdesItemSetText(&item, std::string(255, 'x').c_str()));
    EXPECT_FALSE(KelRtcpSdesItemSetText(&item, std::string(256, 'x').c_str()));
    // PRIV texts: too short, and a prefix length beyond the bytes present.
    KelRtcpSdesItemPriv priv;
    KelRtcpSdesItemSetText(&item, "\x01");
    EXPECT_EQ(nullptr, KelRtcpSdesItemPrivConstructItem(&priv, &item));
    // The literal is split because a hex escape takes as many hex digits as follow it, and both
    // 'a' and 'b' are hex digits. Here the length octet promises 9 bytes of prefix and 2 are
    // present.
    KelRtcpSdesItemSetText(&item, "\x09" "ab");
    EXPECT_EQ(nullptr, KelRtcpSdesItemPrivConstructItem(&priv, &item));
    // A prefix length of 2 uses up both letters. An empty text is valid, so this one succeeds, and
    // it is the only one of the three attempts that leaves a record to destruct.
    KelRtcpSdesItemSetText(&item, "\x02" "ab");
    ASSERT_TRUE(KelRtcpSdesItemPrivConstructItem(&priv, &item));
    EXPECT_EQ(0u, KelRtcpSdesItemPrivGetText(&priv)->length);
    KelRtcpSdesItemPrivDestruct(&priv);
    KelRtcpSdesItemDestruct(&item);

    KelVector_KelUint32 sources;
    KelVectorConstructDefault(&sources, t.Get());
    KelString empty;
    KelStringConstructDefault(&empty, t.Get());
    KelRtcpBye bye;
    // A BYE needs at least one source. Null means that nothing was constructed, so bye can be
    // constructed again below without a destruct in between.
    EXPECT_EQ(nullptr, KelRtcpByeConstructFull(&bye, &sources, &empty, t.Get()));
    // The count field has five bits and ends at 31, so 32 sources are one too many for the
    // constructor and for the setter.
    for (KelUint32 i = 0; i < 32; ++i) {
        KelVectorPushBack(&sources, &i);
    }
    EXPECT_EQ(nullptr, KelRtcpByeConstructFull(&bye, &sources, &empty, t.Get()));
    KelRtcpByeConstructDefault(&bye, t.Get());
    EXPECT_FALSE(KelRtcpByeSetSources(&bye, &sources));
    // A BYE with 32 sources put in place by hand cannot be written.
    KelVectorAssign(&bye.sources, &sources);
    KelRtcpSubpacket *sp = reinterpret_cast<KelRtcpSubpacket *>(&bye);
    // A length of 0 tells the caller that the record cannot be written. It is the only signal
    // here, since the vector was filled behind the setter's back.
    EXPECT_EQ(0u, KelRtcpSubpacketGetNetworkPacketLength(sp));
    KelRtcpByeDestruct(&bye);

    KelString three, six;
    KelStringConstructCStr(&three, "abc", t.Get());
    KelStringConstructCStr(&six, "abcdef", t.Get());
    KelRtcpApp app;
    // An APP name has exactly four characters. The data is empty, which is a valid length, so the
    // name of three is what gets refused.
    EXPECT_EQ(nullptr, KelRtcpAppConstructFull(&app, 1, &three, &empty, t.Get()));
    KelRtcpUnknown u;
    // Type 200 is the SR, which has a record of its own, so it may not be built as an unknown one.
    EXPECT_EQ(nullptr, KelRtcpUnknownConstructFull(&u, 200, 0, &empty, t.Get()));
    // The data has to fill whole 32-bit words, because the length field cannot express 6 bytes.
    EXPECT_EQ(nullptr, KelRtcpUnknownConstructFull(&u, 210, 0, &six, t.Get()));
    // The subtype shares the five-bit count field, so 31 is the highest value.
    EXPECT_EQ(nullptr, KelRtcpUnknownConstructFull(&u, 210, 32, &empty, t.Get()));
    KelRtcpSr sr;
    KelRtcpSrConstructDefault(&sr, t.Get());
    // The same rule of whole words holds for the profile-specific extension at the end of an SR.
    EXPECT_FALSE(KelRtcpSrSetProfileSpecificExt(&sr, &six));
    KelRtcpSrDestruct(&sr);
    KelStringDestruct(&three);
    KelStringDestruct(&six);
    KelStringDestruct(&empty);
    KelVectorDestruct(&sources);
}

TEST(KelRtcpPacket, ParsesWhatItCannotWrite) {
    Packet pk;
    const Bytes sdesFirst = {0x80, 202, 0, 0};  // an SDES without chunks, then an RR
    // The reader takes the subpackets as they come and does not insist on a report in front; the
    // writer does not accept this packet. Its refusal shows both as a false result and as a length
    // of 0.
    ASSERT_TRUE(pk.Parse(Cat({sdesFirst, kRr})));
    EXPECT_EQ(2u, pk.Count());
    KelString s;
    KelStringConstructDefault(&s, pk.t.Get());
    EXPECT_FALSE(KelRtcpPacketGetNetworkPacket(&pk.p, &s));
    EXPECT_EQ(0u, KelRtcpPacketGetNetworkPacketLength(&pk.p));
    KelStringDestruct(&s);
    // A chunk without items (RFC 3550 allows an empty item list) reads and
    // is written back as its SSRC and four zero octets.
    ExpectRoundTrip({0x81, 202, 0, 2, 0, 0, 0, 7, 0, 0, 0, 0});
    // Unknown types are kept byte for byte.
    ExpectRoundTrip({0x87, 210, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8});
    // An SDES whose fill octets are not zero reads; they are written as zeros.
    Packet q;
    // The body is SSRC 9, an item of type 1 and length 1 with the text 'a', and one zero octet
    // that ends the list on the word boundary. The zero must not be counted as a second item.
    ASSERT_TRUE(q.Parse(Cat({kRr, {0x81, 202, 0, 2, 0, 0, 0, 9, 1, 1, 'a', 0}})));
    EXPECT_EQ(1u, KelVectorSize(KelRtcpSdesChunkGetItems(KelVectorAt(KelRtcpSdesGetChunks(KelRtcpSubpacketGetSdes(q.At(1))), 0))));
}

TEST(KelRtcpPacket, PartialWriterSplitsAtTheLimit) {
    Packet pk;
    // RR, then three 16-byte NACKs, then a 120-byte unknown subpacket.
    Bytes nack = Cat({{0x81, 205, 0, 3}, U32(1), U32(2), {0x03, 0xE8, 0, 3}});
    // Length 29 means 30 words, hence the resize to 120 bytes: the 4 of the header and 116 zeros.
    Bytes big = {0x80, 210, 0, 29};
    big.resize(120, 0);
    ASSERT_TRUE(pk.Parse(Cat({kRr, nack, nack, nack, big})));
    ASSERT_EQ(5u, pk.Count());
    KelString out;
    KelStringConstructDefault(&out, pk.t.Get());
    KelSizeT next = 0;
    // Starts at index 0 with a limit of 40: 8 + 16 + 16 = 40 fits exactly, so the limit is
    // inclusive, and a third NACK would make 56. next receives the index of the first subpacket
    // not written, 3.
    ASSERT_TRUE(KelRtcpPacketGetPartialNetworkPacket(&pk.p, &out, 0, 40, nullptr, &next));
    EXPECT_EQ(3u, next);
    EXPECT_EQ(40u, out.length);
    // A follow-on datagram needs an RR or SR in front: without a prefix it fails.
    EXPECT_FALSE(KelRtcpPacketGetPartialNetworkPacket(&pk.p, &out, next, 40, nullptr, &next));
    Packet prefix;
    ASSERT_TRUE(prefix.Parse(kRr));
    // The prefix report is written first and counts towards the limit: 8 + 16 = 24, and the 120
    // bytes that follow no longer fit. The output drops from 40 to 24 bytes, so the call replaces
    // the contents of the string and does not append to them.
    ASSERT_TRUE(KelRtcpPacketGetPartialNetworkPacket(&pk.p, &out, 3, 40, &prefix.p, &next));
    EXPECT_EQ(4u, next);
    EXPECT_EQ(24u, out.length);
    // The 120-byte subpacket exceeds a limit of 100 and is written all the same.
    ASSERT_TRUE(KelRtcpPacketGetPartialNetworkPacket(&pk.p, &out, 4, 100, &prefix.p, &next));
    // 8 + 120 = 128 bytes. Writing an oversized subpacket anyway means next still moves on;
    // otherwise a caller that loops over the packet would be stuck at index 4.
    EXPECT_EQ(5u, next);
    EXPECT_EQ(128u, out.length);
    // Index 5 equals the subpacket count, so nothing is left to write. The result is false, and a
    // splitting loop should stop once next reaches the count.
    EXPECT_FALSE(KelRtcpPacketGetPartialNetworkPacket(&pk.p, &out, 5, 100, &prefix.p, &next));
    KelStringDestruct(&out);
}

// ---- transport-layer feedback ----

TEST(KelRtcpRtpfb, NackGoldenVector) {
    KelRtcpSubpacket sp;
    KelRtcpRtpfbNackConstructFull(&sp.rtpfb.nack, 0x01020304, 0x05060708, 1000, 3);
    KelTestAllocator t;
    KelString out;
    KelStringConstructDefault(&out, t.Get());
    ASSERT_TRUE(KelRtcpSubpacketWrite(&sp, &out, false));
    // 0x81 is version 2 with feedback format 1, 0xCD is type 205, and length 3 means 16 bytes. The
    // sender and the media source follow, then 1000 as 0x03E8 and the bitmap 3, which reports 1001
    // and 1002 as lost too.
    const Bytes expected = {0x81, 0xCD, 0x00, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 0x03, 0xE8, 0x00, 0x03};
    EXPECT_EQ(Hex(expected), Hex(StringBytes(out)));
    KelStringDestruct(&out);
    ExpectRoundTrip(expected);
}

TEST(KelRtcpRtpfb, MultiPairNackBecomesOneRecordPerPair) {
    Packet pk;
    // Length 4 means 20 bytes: the header, two SSRCs and two pairs of sequence number and bitmap.
    const Bytes nack2 = Cat({{0x81, 205, 0, 4}, U32(9), U32(7), {0x00, 0x10, 0x00, 0x01}, {0x00, 0x40, 0x80, 0x00}});
    ASSERT_TRUE(pk.Parse(Cat({kRr, nack2, kRr})));
    ASSERT_EQ(4u, pk.Count());  // RR, NACK, NACK, RR: the rest of the datagram is kept
    // A NACK record holds a single pair, so the second pair becomes a record of its own with the
    // same sender and media source. Later subpackets move up by one: the last RR is at index 3,
    // though it was third on the wire.
    KelRtcpRtpfbNack *a = KelRtcpRtpfbGetNack(KelRtcpSubpacketGetRtpfb(pk.At(1)));
    KelRtcpRtpfbNack *b = KelRtcpRtpfbGetNack(KelRtcpSubpacketGetRtpfb(pk.At(2)));
    EXPECT_EQ(16, a->sequenceNumber);
    EXPECT_EQ(1, a->lostPacketBitmap);
    EXPECT_EQ(64, b->sequenceNumber);
    EXPECT_EQ(0x8000, b->lostPacketBitmap);
    EXPECT_EQ(9u, b->sender);
    EXPECT_EQ(7u, b->mediaSource);
    EXPECT_EQ(KEL_RTCP_RR, KelRtcpSubpacketGetType(pk.At(3)));
    // A body that is not a whole number of pairs still fails.
    EXPECT_FALSE(pk.Parse(Cat({kRr, {0x81, 205, 0, 4}, U32(9), U32(7), U32(1), {0, 0}})));
}

TEST(KelRtcpRtpfb, TmmbrTmmbnAbafbAndUnknown) {
    KelTestAllocator t;
    // TMMBR: media source always written as 0; no entries cannot be written.
    KelRtcpSubpacket sp;
    KelRtcpRtpfbTmmbrConstructDefault(&sp.rtpfb.tmmbr, t.Get());
    // A value of 99 is set on purpose; the check of bytes 8 to 11 below shows that the writer puts
    // 0 there whatever the record holds.
    KelRtcpRtpfbSetMediaSource(&sp.rtpfb, 99);
    KelString out;
    KelStringConstructDefault(&out, t.Get());
    EXPECT_FALSE(KelRtcpSubpacketWrite(&sp, &out, false));
    KelRtcpRtpfbTmmbrEntry e;
    KelRtcpRtpfbTmmbrEntryConstructFull(&e, 5, 64000);
    KelVectorPushBack(KelRtcpRtpfbTmmbrGetFci(&sp.rtpfb.tmmbr), &e);
    KelVectorPushBack(KelRtcpRtpfbTmmbrGetFci(&sp.rtpfb.tmmbr), &e);
    // Emptied first, so that the 28 bytes counted below can only come from this record: 12 up to
    // the media source and two entries of 8.
    KelStringAssignCStrLen(&out, "", 0);
    ASSERT_TRUE(KelRtcpSubpacketWrite(&sp, &out, false));
    ASSERT_EQ(28u, out.length);
    const Bytes tmmbr = StringBytes(out);
    EXPECT_EQ(Hex({0x82, 205, 0, 6}), Hex(Bytes(tmmbr.begin(), tmmbr.begin() + 4)));
    EXPECT_EQ(Hex(U32(0)), Hex(Bytes(tmmbr.begin() + 8, tmmbr.begin() + 12)));
    // Releases the entries before the same variable is constructed as an ABAFB further down.
    KelRtcpSubpacketDestruct(&sp);
    {
        Packet pk;  // no entries: reads, but such a record is not written
        ASSERT_TRUE(pk.Parse(Cat({kRr, {0x82, 205, 0, 2}, U32(1), U32(0)})));
        EXPECT_EQ(0u, KelVectorSize(KelRtcpRtpfbTmmbrGetFci(KelRtcpRtpfbGetTmmbr(KelRtcpSubpacketGetRtpfb(pk.At(1))))));
    }
    // The media source has to be 0 here. The writer puts 0 in its place, so any other value would
    // not survive the round trip.
    ExpectRoundTrip(Cat({{0x82, 205, 0, 4}, U32(1), U32(0), U32(5), U32(6)}));
    {
        Packet pk;  // a 4-byte remainder fails; media source 7 reads with a warning
        EXPECT_FALSE(pk.Parse(Cat({kRr, {0x82, 205, 0, 3}, U32(1), U32(0), U32(5)})));
        EXPECT_TRUE(pk.Parse(Cat({kRr, {0x82, 205, 0, 2}, U32(1), U32(7)})));
    }
    // Unlike a TMMBR, this one keeps its media source: the 2 has to come back for the bytes to
    // match.
    ExpectRoundTrip(Cat({{0x83, 205, 0, 3}, U32(1), U32(2), U32(128000)}));  // TMMBN

    // Old-form ABAFB: stored delay, calculated delay, exact length.
    KelRtcpRtpfbAbafbConstructFull(&sp.rtpfb.abafb, 9, 1, 250, 3, 4, 5);
    EXPECT_EQ(250u, KelRtcpRtpfbAbafbGetDelay(&sp.rtpfb.abafb));
    KelStringAssignCStrLen(&out, "", 0);
    ASSERT_TRUE(KelRtcpSubpacketWrite(&sp, &out, false));
    // 0x9E is version 2 with format 30, and length 7 means 32 bytes. The media source is 0, and
    // the stored delay 250 is the second of the five words after it.
    EXPECT_EQ(Hex(Cat({{0x9E, 205, 0, 7}, U32(9), U32(0), U32(1), U32(250), U32(3), U32(4), U32(5)})),
              Hex(StringBytes(out)));
    // A fixed clock makes the calculated delays exact. Everything up to the write has to happen
    // before it is switched off.
    KelTimeSetTestClock_(true, 1000000000);
    // Takes a point in time in place of a delay. The delay is worked out anew on each read as the
    // time passed since then, in microseconds: 2500000 ns gives 2500, and another 1000000 ns gives
    // 3500.
    KelRtcpRtpfbAbafbConstructWithCalculatedDelay(&sp.rtpfb.abafb, 9, 1, KelTimeGetCurrentMonotonicTime(), 3, 4, 5);
    KelTimeAdvanceTestClock_(2500000);  // 2.5 ms
    EXPECT_EQ(2500u, KelRtcpRtpfbAbafbGetDelay(&sp.rtpfb.abafb));
    KelTimeAdvanceTestClock_(1000000);
    EXPECT_EQ(3500u, KelRtcpRtpfbAbafbGetDelay(&sp.rtpfb.abafb));
    KelStringAssignCStrLen(&out, "", 0);
    ASSERT_TRUE(KelRtcpSubpacketWrite(&sp, &out, false));
    KelTimeSetTestClock_(false, 0);
    {
        Packet pk;
        ASSERT_TRUE(pk.Parse(Cat({kRr, StringBytes(out)})));
        KelRtcpRtpfbAbafb *a = KelRtcpRtpfbGetAbafb(KelRtcpSubpacketGetRtpfb(pk.At(1)));
        // What arrives is a plain number, so the parsed record holds a stored delay. It stays at
        // 3500 although the real clock is running again.
        EXPECT_FALSE(a->calculatedDelay);
        EXPECT_EQ(3500u, KelRtcpRtpfbAbafbGetDelay(a));
        // Exactly five words are accepted after the media source; this line offers four and the
        // next one six, both with a matching length field.
        EXPECT_FALSE(pk.Parse(Cat({kRr, {0x9E, 205, 0, 6}, U32(9), U32(0), U32(1), U32(2), U32(3), U32(4)})));
        EXPECT_FALSE(pk.Parse(Cat({kRr, {0x9E, 205, 0, 8}, U32(9), U32(0), U32(1), U32(2), U32(3), U32(4), U32(5),
                                   U32(6)})));
    }

    // Unknown FMT 5 with 12 FCI bytes; the constructor's refusals.
    ExpectRoundTrip(Cat({{0x85, 205, 0, 5}, U32(1), U32(2), U32(3), U32(4), U32(5)}));
    KelString data6;
    KelStringConstructCStr(&data6, "abcdef", t.Get());
    KelRtcpRtpfbUnknown u;
    // Format 3 is TMMBN, which has its own record type. The string still holds the 32 bytes of the
    // last ABAFB, a whole number of words, so the format alone causes the refusal.
    EXPECT_EQ(nullptr, KelRtcpRtpfbUnknownConstructFull(&u, 3, 1, 2, &out, t.Get()));
    // Format 5 is free for unknown records, and here the 6 data bytes are what is refused.
    EXPECT_EQ(nullptr, KelRtcpRtpfbUnknownConstructFull(&u, 5, 1, 2, &data6, t.Get()));
    KelStringDestruct(&data6);
    KelStringDestruct(&out);

    // Reading a NACK into a record that held a TMMBR replaces it.
    Packet pk;
    ASSERT_TRUE(pk.Parse(Cat({kRr, {0x82, 205, 0, 4}, U32(1), U32(0), U32(5), U32(6)})));
    ASSERT_TRUE(pk.Parse(Cat({kRr, {0x81, 205, 0, 3}, U32(1), U32(2), U32(0x00050000)})));
    // The word 0x00050000 splits into sequence number 5 and an empty bitmap. Getting the NACK also
    // proves that the type of the record changed with its contents, since the getters assert on
    // the wrong type.
    EXPECT_EQ(5, KelRtcpRtpfbGetNack(KelRtcpSubpacketGetRtpfb(pk.At(1)))->sequenceNumber);
}

// ---- payload-specific feedback ----

TEST(KelRtcpPsfb, GoldenVectorsAndRules) {
    ExpectRoundTrip(Cat({{0x81, 206, 0, 2}, U32(1), U32(2)}));  // PLI
    {
        Packet pk;
        EXPECT_FALSE(pk.Parse(Cat({kRr, {0x81, 206, 0, 3}, U32(1), U32(2), U32(3)})));
    }
    // SLI item: first 100, number 5, picture 9.
    const Bytes sli = Cat({{0x82, 206, 0, 3}, U32(1), U32(2), {0x03, 0x20, 0x01, 0x49}});
    // The item packs 13, 13 and 6 bits into one word: 100 << 19 is 0x03200000, 5 << 6 is 0x140,
    // and adding 9 gives 0x03200149.
    ExpectRoundTrip(sli);
    {
        Packet pk;
        ASSERT_TRUE(pk.Parse(Cat({kRr, sli})));
        KelRtcpPsfbSliItem *i = KelVectorAt(KelRtcpPsfbSliGetItems(KelRtcpPsfbGetSli(KelRtcpSubpacketGetPsfb(pk.At(1)))), 0);
        EXPECT_EQ(100, i->firstLostMblock);
        EXPECT_EQ(5, i->numLostMblocks);
        EXPECT_EQ(9, i->pictureId);
        // The setter is stricter than the reader: it refuses 2048, while 8000 is accepted from the
        // wire below.
        EXPECT_FALSE(KelRtcpPsfbSliItemSetFirstLostMblock(i, 2048));
        // The picture id has six bits, so 63 is the highest value.
        EXPECT_FALSE(KelRtcpPsfbSliItemSetPictureId(i, 64));
        // 8,000 on the wire reads in full.
        ASSERT_TRUE(pk.Parse(Cat({kRr, {0x82, 206, 0, 3}, U32(1), U32(2), {0xFA, 0x00, 0x00, 0x00}})));
        // Fetched again because the parse has replaced the records, and the old pointer may no
        // longer be valid.
        i = KelVectorAt(KelRtcpPsfbSliGetItems(KelRtcpPsfbGetSli(KelRtcpSubpacketGetPsfb(pk.At(1)))), 0);
        EXPECT_EQ(8000, i->firstLostMblock);
    }
    ExpectRoundTrip(Cat({{0x82, 206, 0, 2}, U32(1), U32(2)}));  // SLI without items

    // RPSI: 3-byte bit string, 5 unused bits -> PB 29 and 3 fill bytes.
    const Bytes rpsi = Cat({{0x83, 206, 0, 4}, U32(1), U32(2), {29, 96, 0xAA, 0xBB, 0xCC, 0, 0, 0}});
    // The fill makes 2 + 3 + 3 = 8 bytes, two whole words. PB counts all unused bits at the end: 3
    // fill bytes are 24 bits, and 5 more inside the last data byte give 29.
    ExpectRoundTrip(rpsi);
    {
        Packet pk;
        ASSERT_TRUE(pk.Parse(Cat({kRr, rpsi})));
        KelRtcpPsfbRpsi *r = KelRtcpPsfbGetRpsi(KelRtcpSubpacketGetPsfb(pk.At(1)));
        // Reading splits PB again: 29 bits are 3 whole bytes, which are dropped, and 5 bits, which
        // are kept as the unused count.
        EXPECT_EQ(5, KelRtcpPsfbRpsiGetUnusedBits(r));
        EXPECT_EQ(3u, KelRtcpPsfbRpsiGetRpsi(r)->length);
        EXPECT_FALSE(KelRtcpPsfbRpsiSetPt(r, 128));
        // PB 16 and exactly two padding bytes: an empty bit string.
        ASSERT_TRUE(pk.Parse(Cat({kRr, {0x83, 206, 0, 3}, U32(1), U32(2), {16, 96, 0, 0}})));
        r = KelRtcpPsfbGetRpsi(KelRtcpSubpacketGetPsfb(pk.At(1)));
        // With no byte left in the bit string, the unused count is the whole PB of 16 and not a
        // remainder below 8. The round trip below depends on it to write 16 again.
        EXPECT_EQ(16, KelRtcpPsfbRpsiGetUnusedBits(r));
        EXPECT_EQ(0u, KelRtcpPsfbRpsiGetRpsi(r)->length);
        // PB claims 24 unused bits, but only 16 follow the two leading octets.
        EXPECT_FALSE(pk.Parse(Cat({kRr, {0x83, 206, 0, 3}, U32(1), U32(2), {24, 96, 0, 0}})));
    }
    ExpectRoundTrip(Cat({{0x83, 206, 0, 3}, U32(1), U32(2), {16, 96, 0, 0}}));

    // FIR with two entries; FIR bodies without or with half an entry fail.
    const Bytes fir = Cat({{0x84, 206, 0, 6}, U32(1), U32(0), U32(10), {7, 0, 0, 0}, U32(11), {8, 0, 0, 0}});
    // An entry takes 8 bytes: the SSRC, the sequence number and three zero octets. Two of them
    // after 12 bytes make 28, so the length is 6.
    ExpectRoundTrip(fir);
    {
        Packet pk;
        EXPECT_FALSE(pk.Parse(Cat({kRr, {0x84, 206, 0, 2}, U32(1), U32(0)})));
        EXPECT_FALSE(pk.Parse(Cat({kRr, {0x84, 206, 0, 4}, U32(1), U32(0), U32(10), U32(0), U32(11)})));
        ASSERT_TRUE(pk.Parse(Cat({kRr, fir})));
        KelRtcpPsfbFir *f = KelRtcpPsfbGetFir(KelRtcpSubpacketGetPsfb(pk.At(1)));
        ASSERT_EQ(2u, KelVectorSize(KelRtcpPsfbFirGetFci(f)));
        EXPECT_EQ(8, KelVectorAt(KelRtcpPsfbFirGetFci(f), 1)->sequenceNumber);
        // A FIR needs an entry in both directions. Once the list is empty, the record that was
        // just read can no longer be written.
        KelVectorClear(KelRtcpPsfbFirGetFci(f));
        KelString out;
        KelStringConstructDefault(&out, pk.t.Get());
        EXPECT_FALSE(KelRtcpSubpacketWrite(pk.At(1), &out, false));
        KelStringDestruct(&out);
    }

    // TSTR is written with media source 0; TSTA keeps its media source.
    {
        Packet pk;
        ASSERT_TRUE(pk.Parse(Cat({kRr, {0x85, 206, 0, 4}, U32(1), U32(5), U32(10), {3, 0, 0, 0x1F}})));
        KelString out;
        KelStringConstructDefault(&out, pk.t.Get());
        ASSERT_TRUE(KelRtcpSubpacketWrite(pk.At(1), &out, false));
        // The media source 5 from the input is replaced by 0. In the last word, 3 is the sequence
        // number, and the index 31 sits in the low five bits.
        EXPECT_EQ(Hex(Cat({{0x85, 206, 0, 4}, U32(1), U32(0), U32(10), {3, 0, 0, 0x1F}})), Hex(StringBytes(out)));
        KelStringDestruct(&out);
    }
    ExpectRoundTrip(Cat({{0x86, 206, 0, 4}, U32(1), U32(5), U32(10), {3, 0, 0, 0x1F}}));
    {
        // TSTA entries read and written through their own names.
        Packet pk;
        ASSERT_TRUE(pk.Parse(Cat({kRr, {0x86, 206, 0, 4}, U32(1), U32(5), U32(10), {3, 0, 0, 0x1F}})));
        KelRtcpPsfbTsta *tsta = KelRtcpPsfbGetTsta(KelRtcpSubpacketGetPsfb(pk.At(1)));
        KelRtcpPsfbTstaEntry *e = KelVectorAt(KelRtcpPsfbTstaGetFci(tsta), 0);
        EXPECT_EQ(10u, KelRtcpPsfbTstaEntryGetSsrc(e));
        EXPECT_EQ(3, KelRtcpPsfbTstaEntryGetSequenceNumber(e));
        EXPECT_EQ(31, KelRtcpPsfbTstaEntryGetIndex(e));
        // The index has five bits, so 32 is refused. The old value stays in place, as the 0x1F in
        // the written bytes below confirms.
        EXPECT_FALSE(KelRtcpPsfbTstaEntrySetIndex(e, 32));
        EXPECT_TRUE(KelRtcpPsfbTstaEntrySetSsrc(e, 11) && KelRtcpPsfbTstaEntrySetSequenceNumber(e, 4));
        KelRtcpPsfbTstaEntry added;
        ASSERT_NE(nullptr, KelRtcpPsfbTstaEntryConstructFull(&added, 12, 5, 6));
        ASSERT_TRUE(KelVectorPushBack(KelRtcpPsfbTstaGetFci(tsta), &added));
        KelString out;
        KelStringConstructDefault(&out, pk.t.Get());
        ASSERT_TRUE(KelRtcpSubpacketWrite(pk.At(1), &out, false));
        // A second entry adds two words, so the length rises from 4 to 6 without the test setting
        // it: the writer derives it from the list.
        EXPECT_EQ(Hex(Cat({{0x86, 206, 0, 6}, U32(1), U32(5), U32(11), {4, 0, 0, 0x1F}, U32(12), {5, 0, 0, 6}})),
                  Hex(StringBytes(out)));
        KelStringDestruct(&out);
    }
    // Unknown FMT 9.
    ExpectRoundTrip(Cat({{0x89, 206, 0, 3}, U32(1), U32(5), U32(10)}));
    KelTestAllocator t;
    KelString empty;
    KelStringConstructDefault(&empty, t.Get());
    KelRtcpPsfbUnknown u;
    // Format 15 is the application-layer feedback, which has records of its own and cannot be
    // built as an unknown format.
    EXPECT_EQ(nullptr, KelRtcpPsfbUnknownConstructFull(&u, 15, 1, 2, &empty, t.Get()));
    KelStringDestruct(&empty);
}

// ---- application-layer feedback ----

TEST(KelRtcpPsfbAfb, AbafbAndAlbrGoldenVectors) {
    KelTestAllocator t;
    KelRtcpSubpacket sp;
    KelRtcpPsfbAfbAbafbConstructFull(&sp.psfb.afb.abafb, 9, 1, 2, 3, 4, 5, -6, 7);
    KelString out;
    KelStringConstructDefault(&out, t.Get());
    ASSERT_TRUE(KelRtcpSubpacketWrite(&sp, &out, false));
    // Length 10 means 44 bytes: 12 up to the media source, a word with the tag 0x546B and type 1,
    // and seven values. The -6 is written in two's complement as FF FF FF FA.
    const Bytes abafb = Cat({{0x8F, 0xCE, 0x00, 0x0A}, U32(9), U32(0), {0x54, 0x6B, 0x00, 0x01}, U32(1), U32(2),
                             U32(3), U32(4), U32(5), {0xFF, 0xFF, 0xFF, 0xFA}, U32(7)});
    EXPECT_EQ(Hex(abafb), Hex(StringBytes(out)));
    ExpectRoundTrip(abafb);
    {
        Packet pk;
        ASSERT_TRUE(pk.Parse(Cat({kRr, abafb})));
        KelRtcpPsfbAfbAbafb *a = KelRtcpPsfbAfbGetAbafb(KelRtcpPsfbGetAfb(KelRtcpSubpacketGetPsfb(pk.At(1))));
        EXPECT_EQ(-6, KelRtcpPsfbAfbAbafbGetAverageDelayDifference(a));
        EXPECT_FALSE(a->calculatedDelay);
        // Five of seven words fail; four extra bytes are ignored.
        Bytes shortBody = abafb;
        // 36 bytes are 12 + 4 + five values. The length octet is set to 8 to match, so the refusal
        // comes from the missing values and not from a datagram that is cut off.
        shortBody.resize(36);
        shortBody[3] = 8;
        EXPECT_FALSE(pk.Parse(Cat({kRr, shortBody})));
        Bytes longBody = Cat({abafb, U32(0)});
        longBody[3] = 11;
        ASSERT_TRUE(pk.Parse(Cat({kRr, longBody})));
        KelString w;
        KelStringConstructDefault(&w, pk.t.Get());
        ASSERT_TRUE(KelRtcpSubpacketWrite(pk.At(1), &w, false));
        // The extra word is dropped on reading, so writing gives the normal 44 bytes and not the
        // 48 that came in. The ABAFB of type 205 is stricter and refuses extra words.
        EXPECT_EQ(44u, w.length);
        // An ALBR read into the record that held the ABAFB.
        ASSERT_TRUE(pk.Parse(Cat({kRr, {0x8F, 0xCE, 0, 4}, U32(9), U32(0), {0x54, 0x6B, 0, 2}, U32(384)})));
        KelRtcpPsfbAfb *afb = KelRtcpPsfbGetAfb(KelRtcpSubpacketGetPsfb(pk.At(1)));
        EXPECT_EQ(384u, KelRtcpPsfbAfbAlbrGetAvailableLinkBitRate(KelRtcpPsfbAfbGetAlbr(afb)));
        KelStringDestruct(&w);
    }
    KelRtcpPsfbAfbAbafbConstructDefault(&sp.psfb.afb.abafb);
    // The default is not zero, and writing a record whose arrival difference is 0 logs a warning.
    EXPECT_EQ(1000000u, KelRtcpPsfbAfbAbafbGetAverageArrivalDifference(&sp.psfb.afb.abafb));
    KelTimeSetTestClock_(true, 5000000000);
    KelRtcpPsfbAfbAbafbConstructWithCalculatedDelay(&sp.psfb.afb.abafb, 9, 1, KelTimeGetCurrentMonotonicTime(), 3, 4,
                                                    5, 0, 0);
    KelTimeAdvanceTestClock_(7000);
    // 7000 ns are 7 microseconds, calculated on reading as for the other ABAFB.
    EXPECT_EQ(7u, KelRtcpPsfbAfbAbafbGetDelay(&sp.psfb.afb.abafb));
    KelStringAssignCStrLen(&out, "", 0);
    ASSERT_TRUE(KelRtcpSubpacketWrite(&sp, &out, false));  // arrival difference 0: a warning, written anyway
    KelTimeSetTestClock_(false, 0);
    const Bytes written = StringBytes(out);
    // The delay is the second value: 12 bytes up to the media source, 4 for tag and type and 4 for
    // the first value put it at byte 20. It is still 7 because the clock stood still until the
    // write.
    EXPECT_EQ(Hex(U32(7)), Hex(Bytes(written.begin() + 20, written.begin() + 24)));

    KelRtcpPsfbAfbAlbrConstructFull(&sp.psfb.afb.albr, 0x01020304, 384);
    KelStringAssignCStrLen(&out, "", 0);
    ASSERT_TRUE(KelRtcpSubpacketWrite(&sp, &out, false));
    // 384 is 0x180, hence the octets 0, 0, 1, 0x80 after the tag and type 2.
    EXPECT_EQ(Hex(Cat({{0x8F, 0xCE, 0x00, 0x04}, U32(0x01020304), U32(0), {0x54, 0x6B, 0, 2}, {0, 0, 1, 0x80}})),
              Hex(StringBytes(out)));
    KelStringDestruct(&out);
}

TEST(KelRtcpPsfbAfb, OtherTagsTypesAndShortBodiesAreRawBytes) {
    // In turn: a different tag, the known tag with an unknown type 7, and a body too short to hold
    // a tag at all.
    const Bytes cases[] = {
        Cat({{0x8F, 206, 0, 3}, U32(1), U32(2), {0x41, 0x42, 0, 1}}),
        Cat({{0x8F, 206, 0, 3}, U32(1), U32(2), {0x54, 0x6B, 0, 7}}),
        Cat({{0x8F, 206, 0, 2}, U32(1), U32(2)}),
    };
    for (const Bytes &c : cases) {
        Packet pk;
        ASSERT_TRUE(pk.Parse(Cat({kRr, c}))) << Hex(c);
        KelRtcpPsfbAfb *afb = KelRtcpPsfbGetAfb(KelRtcpSubpacketGetPsfb(pk.At(1)));
        ASSERT_EQ(KEL_RTCP_PSFB_AFB_unknown, KelRtcpPsfbAfbGetType(afb));
        // The raw data begins after the 12 bytes of header and SSRCs and includes the tag word, so
        // the lengths are 4, 4 and 0.
        EXPECT_EQ(c.size() - 12, KelRtcpPsfbAfbUnknownGetData(KelRtcpPsfbAfbGetUnknown(afb))->length);
        ExpectRoundTrip(c);
    }
    KelTestAllocator t;
    KelString six;
    KelStringConstructCStr(&six, "abcdef", t.Get());
    KelRtcpPsfbAfbUnknown u;
    EXPECT_EQ(nullptr, KelRtcpPsfbAfbUnknownConstructFull(&u, 1, 2, &six));
    KelStringDestruct(&six);
}

TEST(KelRtcpPacket, CopiesAndAssignmentsAcrossTypesAndAllocators) {
    Packet pk;
    // The item ends on a word boundary here, so the zero ending takes a whole word. With fewer
    // zeros the written bytes would not match at the end of this part.
    const Bytes all = Cat({kRr, {0x81, 202, 0, 3, 0, 0, 0, 9, 1, 2, 'a', 'b', 0, 0, 0, 0},
                           Cat({{0x84, 206, 0, 4}, U32(1), U32(0), U32(10), {7, 0, 0, 0}}),
                           Cat({{0x8F, 206, 0, 3}, U32(1), U32(2), {0x41, 0x42, 0, 1}})});
    ASSERT_TRUE(pk.Parse(all));
    KelTestAllocator other;
    KelRtcpPacket copy;
    // Copies the records onto a second allocator. From here on pk serves only as a source, and its
    // records must stay unchanged for the final comparison.
    ASSERT_TRUE(KelRtcpPacketConstructFromSubpackets(&copy, KelRtcpPacketGetSubpackets(&pk.p), other.Get()));
    EXPECT_EQ(other.Get(), KelRtcpPacketGetAllocator(&copy));
    // Assign across types in place: the FIR record becomes an SDES and back.
    ASSERT_TRUE(KelRtcpPacketSetSubpacket(&copy, 2, pk.At(1)));
    EXPECT_EQ(KEL_RTCP_SDES, KelRtcpSubpacketGetType(KelRtcpPacketGetSubpacket(&copy, 2)));
    ASSERT_TRUE(KelRtcpPacketSetSubpacket(&copy, 2, pk.At(2)));
    // Index 1 receives the feedback record and gets its SDES back two lines further down, so that
    // both slots have changed type twice before the bytes are compared.
    ASSERT_TRUE(KelRtcpPacketSetSubpacket(&copy, 1, pk.At(3)));
    // Setting never extends the packet: an index past the end is refused.
    EXPECT_FALSE(KelRtcpPacketSetSubpacket(&copy, 9, pk.At(3)));
    ASSERT_TRUE(KelRtcpPacketSetSubpacket(&copy, 1, pk.At(1)));
    KelString out;
    KelStringConstructDefault(&out, other.Get());
    ASSERT_TRUE(KelRtcpPacketGetNetworkPacket(&copy, &out));
    EXPECT_EQ(Hex(all), Hex(StringBytes(out)));
    KelStringDestruct(&out);
    // Shrinking through the count drops the records behind the new end.
    KelRtcpPacketSetSubpacketCount(&copy, 1);
    EXPECT_EQ(1u, KelRtcpPacketGetSubpacketCount(&copy));
    KelRtcpPacketDestruct(&copy);

    // Allocation failures while parsing are reported, and leave nothing behind.
    for (size_t n = 1; n < 20; ++n) {
        Packet q;
        // Each pass makes a different allocation of the parse fail, so that the failure strikes at
        // another stage of the work.
        q.t.FailNth(n, true);
        // Built on the allocator of pk, so the failures set up for q cannot hit the input string.
        KelString s = MakeString(all, pk.t.Get());
        // The result is not checked: a high n may lie beyond the last allocation, and the parse
        // then succeeds. What matters is that the half-filled packet can still be destructed.
        KelRtcpPacketParseNetworkPacket(&q.p, &s);
        KelStringDestruct(&s);
        q.t.FailNone();
    }
}

}  // namespace

namespace {

TEST(KelRtcpPacketDeathTest, ProgrammingErrorsAssert) {
    KelTestAllocator t;
    KelRtcpSubpacket sp;
    KelRtcpRrConstructDefault(&sp.rr, t.Get());
    // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
    // so sp stays usable here. Asking an RR record for its SR has to stop the program and not
    // return a misread record.
    EXPECT_DEATH(KelRtcpSubpacketGetSr(&sp), "KEL_RTCP_SR");
    // Comparing subpackets asserts even for a record and itself, so callers cannot use this
    // function at all.
    EXPECT_DEATH(KelRtcpSubpacketEqual(&sp, &sp), "KEL_FALSE");
    KelRtcpSubpacket nack;
    KelRtcpRtpfbNackConstructFull(&nack.rtpfb.nack, 1, 2, 3, 4);
    // The inner call succeeds, since a NACK does belong to the transport-layer family. The outer
    // getter then finds the wrong kind within that family and asserts.
    EXPECT_DEATH(KelRtcpRtpfbGetTmmbr(KelRtcpSubpacketGetRtpfb(&nack)), "KEL_RTCP_RTPFB_TMMBR");
    KelRtcpSubpacketDestruct(&sp);
}

}  // namespace
