/*
 * Checks the RTP header code byte by byte in both directions, then the static payload type table,
 * the sender's sequence and source id handling, source id values and the byte order writers. Parse
 * tests build raw packets with Fixed or the header writer and run them through Parsed, which keeps
 * the header, packet and payload alive together so that a test can inspect them. Other tests drive
 * the C-style objects by hand, pairing constructors with destructors. A counting allocator that
 * can be told to fail lets some tests prove sharing, array reuse and clean-up after failure.
 */
#include <gtest/gtest.h>

#include "Kel/Os/KelRandom.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Rtp/KelRtpByteOrder.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Rtp/KelRtpPayloadType.h"
#include "Kel/Rtp/KelRtpSender.h"
#include "Kel/Rtp/KelRtpSourceId.h"
#include "Kel/Rtp/Tests/KelRtpTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// The RTP module (and with it the Os layer's random generator and the log
// categories) runs for the whole test program.
class RtpEnvironment : public ::testing::Environment {
  public:
    // A fatal failure here makes googletest skip the tests, so none runs against a module that did
    // not start.
    void SetUp() override { ASSERT_TRUE(KelRtpInitialize()); }
    void TearDown() override { KelRtpUninitialize(); }
};
// The initializer runs before main, which registers the environment in time for RUN_ALL_TESTS.
// Googletest takes ownership and deletes the object, so nothing here may delete it.
const ::testing::Environment *const rtpEnvironment = ::testing::AddGlobalTestEnvironment(new RtpEnvironment);

// One parse and all it needs. The allocator is a member, so it outlives the destructor body that
// releases the buffers. In Parsed(bytes).ok the temporary lasts until the full expression ends.
struct Parsed {
    KelTestAllocator t;
    KelRtpHeader h;
    KelDataBuffer packet;
    KelDataBuffer payload;
    bool ok;
    explicit Parsed(const Bytes &bytes) {
        KelRtpHeaderConstruct(&h, t.Get());
        packet = MakeBuffer(bytes, t.Get());
        KelDataBufferConstruct(&payload, 0, t.Get());
        // The result is stored, not asserted, because many tests expect a refusal. The destructor
        // runs either way, so header and payload must still be destructible after a failed parse.
        ok = KelRtpHeaderFromBuf(&h, &packet, &payload);
    }
    ~Parsed() {
        KelDataBufferDestruct(&payload);
        KelDataBufferDestruct(&packet);
        KelRtpHeaderDestruct(&h);
    }
};

// Twelve header bytes plus extra zero bytes. The top two bits of b0 are the version, 0x20 is
// padding, 0x10 is extension and the low four bits count contributing sources. The second byte,
// 0x60, is payload type 96 with the marker clear.
Bytes Fixed(KelUint8 b0, size_t extra = 0) {
    Bytes b = {b0, 0x60, 0x12, 0x34, 0, 0, 0, 1, 0xDE, 0xAD, 0xBE, 0xEF};
    b.resize(12 + extra, 0);
    return b;
}

TEST(KelRtpHeader, ParsesAndRefusesFixedHeaders) {
    {
        Parsed p(Fixed(0x80));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(0u, KelDataBufferGetLength(&p.payload));
        EXPECT_EQ(0x60, KelRtpHeaderGetPayloadType(&p.h));
        EXPECT_FALSE(KelRtpHeaderHasMarker(&p.h));
        EXPECT_EQ(0x1234, KelRtpHeaderGetSequenceNumber(&p.h));
        EXPECT_EQ(1u, KelRtpHeaderGetTimestamp(&p.h));
        EXPECT_EQ(0xDEADBEEFu, KelRtpHeaderGetSourceId(&p.h));
    }
    // 0x40 carries version 1 and 0xC0 version 3; the parser takes version 2, which is 0x80.
    EXPECT_FALSE(Parsed(Fixed(0x40)).ok);
    EXPECT_FALSE(Parsed(Fixed(0xC0)).ok);
    for (size_t n = 0; n < 12; ++n) {
        Bytes b = Fixed(0x80);
        b.resize(n);
        EXPECT_FALSE(Parsed(b).ok) << n;
    }
}

TEST(KelRtpHeader, ContributingSourcesMustBePresent) {
    // The count in 0x8F is 15, and 15 * 4 = 60 bytes must follow the fixed header, so 59 is one
    // too few.
    EXPECT_TRUE(Parsed(Fixed(0x8F, 60)).ok);
    EXPECT_FALSE(Parsed(Fixed(0x8F, 59)).ok);
    // Two sources use 8 of the 11 extra bytes, which leaves 3 as payload.
    Parsed p(Fixed(0x82, 8 + 3));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(2u, KelRtpHeaderGetNumContributingSources(&p.h));
    EXPECT_EQ(3u, KelDataBufferGetLength(&p.payload));
}

TEST(KelRtpHeader, ExtensionBlock) {
    // Length word 0: empty extension, payload from byte 16.
    Bytes b = Fixed(0x90, 4 + 2);
    // Bytes 12 and 13 hold the profile, bytes 14 and 15 the data length in 32-bit words, not
    // counting this 4-byte head.
    b[12] = 0xBE;
    b[13] = 0xDE;
    b[16] = 0xAA;
    {
        Parsed p(b);
        ASSERT_TRUE(p.ok);
        EXPECT_TRUE(KelRtpHeaderHasExtension(&p.h));
        EXPECT_EQ(0xBEDE, p.h.extensionProfile);
        EXPECT_EQ(0u, KelDataBufferGetLength(&p.h.extensionData));
        EXPECT_EQ(2u, KelDataBufferGetLength(&p.payload));
        EXPECT_EQ(0xAA, KelDataBufferGetData(&p.payload)[0]);
    }
    // A length word pointing past the packet, and a block without its 4-byte head.
    b[15] = 2;
    EXPECT_FALSE(Parsed(b).ok);
    EXPECT_FALSE(Parsed(Fixed(0x90, 3)).ok);
    // One word ends at byte 20, exactly the new packet size: the extension may fill the packet and
    // leave an empty payload.
    b[15] = 1;
    b.resize(20);
    {
        Parsed p(b);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(4u, KelDataBufferGetLength(&p.h.extensionData));
        EXPECT_EQ(0u, KelDataBufferGetLength(&p.payload));
        // The extension shares the packet's storage.
        EXPECT_EQ(KelDataBufferGetData(&p.packet) + 16, KelDataBufferGetData(&p.h.extensionData));
    }
}

// The last byte counts the padding, itself included: 3 of 8 bytes leaves 5. A count of zero, or
// one that would use up the whole payload or more, is ignored; the parse succeeds and the payload
// keeps its 8 bytes.
TEST(KelRtpHeader, Padding) {
    struct Case {
        KelUint8 last;
        size_t payloadLength;  // of 8 bytes after the header
    };
    const Case cases[] = {{0, 8}, {3, 5}, {7, 1}, {8, 8}, {200, 8}};
    for (const Case &c : cases) {
        Bytes b = Fixed(0xA0, 8);
        b.back() = c.last;
        Parsed p(b);
        ASSERT_TRUE(p.ok);
        EXPECT_TRUE(KelRtpHeaderHasPadding(&p.h));
        EXPECT_EQ(c.payloadLength, KelDataBufferGetLength(&p.payload)) << int(c.last);
    }
    Parsed p(Fixed(0xA0));  // padding bit and no payload
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(0u, KelDataBufferGetLength(&p.payload));
}

TEST(KelRtpHeader, SetExtensionPadsToWholeWords) {
    KelTestAllocator t;
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, t.Get());
    KelDataBuffer five = MakeBuffer({1, 2, 3, 4, 5}, t.Get());
    ASSERT_TRUE(KelRtpHeaderSetExtension(&h, 0x1000, &five));
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 0, 0, 0}), BufferBytes(h.extensionData));
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), BufferBytes(five));  // the caller's buffer is untouched
    Bytes wire(KelRtpHeaderGetEncodedLength(&h));
    // 12 fixed bytes, 4 for the extension head and 8 of padded data.
    EXPECT_EQ(24u, wire.size());
    // The writer returns the position just past its last byte, which must agree with the encoded
    // length used to size the buffer.
    EXPECT_EQ(wire.data() + wire.size(), KelRtpHeaderToBuf(&h, wire.data()));
    EXPECT_EQ(0x90, wire[0]);
    EXPECT_EQ(0x10, wire[12]);
    EXPECT_EQ(0x00, wire[13]);
    EXPECT_EQ(0x00, wire[14]);
    EXPECT_EQ(0x02, wire[15]);

    // Whole words are shared, not copied.
    KelDataBuffer eight = MakeBuffer({9, 9, 9, 9, 8, 8, 8, 8}, t.Get());
    ASSERT_TRUE(KelRtpHeaderSetExtension(&h, 1, &eight));
    EXPECT_EQ(KelDataBufferGetData(&eight), KelDataBufferGetData(&h.extensionData));
    KelUint16 profile = 0;
    KelDataBuffer got;
    KelDataBufferConstruct(&got, 0, t.Get());
    ASSERT_TRUE(KelRtpHeaderGetExtension(&h, &profile, &got));
    EXPECT_EQ(1, profile);
    EXPECT_EQ(BufferBytes(eight), BufferBytes(got));
    KelRtpHeaderRemoveExtension(&h);
    EXPECT_FALSE(KelRtpHeaderGetExtension(&h, &profile, &got));
    EXPECT_EQ(12u, KelRtpHeaderGetEncodedLength(&h));

    // Five bytes need a padded copy and so an allocation that can fail. The eight-byte buffer
    // would be shared and would not exercise this path.
    t.FailNth(1);
    EXPECT_FALSE(KelRtpHeaderSetExtension(&h, 1, &five));
    KelDataBufferDestruct(&got);
    KelDataBufferDestruct(&eight);
    KelDataBufferDestruct(&five);
    KelRtpHeaderDestruct(&h);
    EXPECT_EQ(0u, t.BlocksLive());
}

TEST(KelRtpHeader, WriteThenParseRoundTrip) {
    KelTestAllocator t;
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, t.Get());
    KelRtpHeaderSetMarker(&h, true);
    KelRtpHeaderSetPayloadType(&h, 127);
    KelRtpHeaderSetSequenceNumber(&h, 65535);
    KelRtpHeaderSetTimestamp(&h, 0xFFFFFFF0u);
    KelRtpHeaderSetSourceId(&h, 0x01020304);
    for (KelUint32 i = 0; i < 15; ++i) {
        ASSERT_TRUE(KelRtpHeaderAddContributingSource(&h, 100 + i));
    }
    // The count field has four bits, so a sixteenth source cannot be represented and is refused.
    EXPECT_FALSE(KelRtpHeaderAddContributingSource(&h, 999));
    KelDataBuffer ext = MakeBuffer({1, 2, 3, 4, 5, 6, 7, 8}, t.Get());
    ASSERT_TRUE(KelRtpHeaderSetExtension(&h, 0xBEDE, &ext));

    Bytes wire(KelRtpHeaderGetEncodedLength(&h));
    ASSERT_EQ(12u + 60 + 4 + 8, wire.size());
    KelRtpHeaderToBuf(&h, wire.data());
    wire.push_back(0x55);  // one payload byte
    Parsed p(wire);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(KelRtpHeaderHasMarker(&p.h));
    EXPECT_EQ(127, KelRtpHeaderGetPayloadType(&p.h));
    EXPECT_EQ(65535, KelRtpHeaderGetSequenceNumber(&p.h));
    EXPECT_EQ(0xFFFFFFF0u, KelRtpHeaderGetTimestamp(&p.h));
    EXPECT_EQ(0x01020304u, KelRtpHeaderGetSourceId(&p.h));
    ASSERT_EQ(15u, KelRtpHeaderGetNumContributingSources(&p.h));
    for (KelUint32 i = 0; i < 15; ++i) {
        EXPECT_EQ(100 + i, KelRtpHeaderGetContributingSource(&p.h, i));
    }
    EXPECT_EQ(0xBEDE, p.h.extensionProfile);
    EXPECT_EQ(BufferBytes(ext), BufferBytes(p.h.extensionData));
    EXPECT_EQ(Bytes({0x55}), BufferBytes(p.payload));

    // Both counters wrap: 65535 + 1 gives 0 in 16 bits, and 0xFFFFFFF0 + 0x20 gives 0x10 in 32
    // bits.
    KelRtpHeaderIncrementSequenceNumber(&h);
    EXPECT_EQ(0, KelRtpHeaderGetSequenceNumber(&h));
    KelRtpHeaderAdvanceTimestamp(&h, 0x20);
    EXPECT_EQ(0x10u, KelRtpHeaderGetTimestamp(&h));

    // Copy and assign carry every field; the copy's CSRC array is its own.
    KelRtpHeader c;
    ASSERT_TRUE(KelRtpHeaderConstructCopy(&c, &p.h));
    EXPECT_NE(c.contributingSources, p.h.contributingSources);
    EXPECT_EQ(114u, KelRtpHeaderGetContributingSource(&c, 14));
    KelRtpHeader a;
    // Assignment needs a constructed target, whereas ConstructCopy above starts from raw storage.
    KelRtpHeaderConstruct(&a, t.Get());
    ASSERT_TRUE(KelRtpHeaderAssign(&a, &c));
    EXPECT_EQ(t.Get(), KelRtpHeaderGetAllocator(&a));
    EXPECT_EQ(15u, KelRtpHeaderGetNumContributingSources(&a));
    KelRtpHeader empty;
    KelRtpHeaderConstruct(&empty, t.Get());
    // Assigning a header without sources must also drop the old array, not just reset the count.
    ASSERT_TRUE(KelRtpHeaderAssign(&a, &empty));
    EXPECT_EQ(nullptr, a.contributingSources);
    KelRtpHeaderDestruct(&empty);
    KelRtpHeaderDestruct(&a);
    KelRtpHeaderDestruct(&c);
    KelDataBufferDestruct(&ext);
    KelRtpHeaderDestruct(&h);
}

TEST(KelRtpHeader, ParsingReusesTheContributingSourceArray) {
    KelTestAllocator t;
    KelRtpHeader h;
    KelRtpHeaderConstruct(&h, t.Get());
    KelDataBuffer packet = MakeBuffer(Fixed(0x83, 12 + 4), t.Get()), payload;
    KelDataBufferConstruct(&payload, 0, t.Get());
    ASSERT_TRUE(KelRtpHeaderFromBuf(&h, &packet, &payload));
    // Counted after the first parse, which has to allocate the array for three sources. The second
    // parse has the same count and must fit in that array.
    const size_t allocations = t.Allocations();
    KelUint32 *array = h.contributingSources;
    ASSERT_TRUE(KelRtpHeaderFromBuf(&h, &packet, &payload));
    EXPECT_EQ(allocations, t.Allocations());  // nothing copied or allocated again
    EXPECT_EQ(array, h.contributingSources);
    EXPECT_EQ(4u, KelDataBufferGetLength(&payload));
    EXPECT_EQ(KelDataBufferGetData(&packet) + 24, KelDataBufferGetData(&payload));
    KelDataBufferDestruct(&payload);
    KelDataBufferDestruct(&packet);
    KelRtpHeaderDestruct(&h);
}

TEST(KelRtpHeader, CopyFailsCleanlyWhenTheArrayCannotBeAllocated) {
    KelTestAllocator t;
    KelRtpHeader h, c;
    KelRtpHeaderConstruct(&h, t.Get());
    // Without a source the copy would have no array to allocate. The failed copy is never
    // destructed, so the final block count shows that it left nothing behind.
    ASSERT_TRUE(KelRtpHeaderAddContributingSource(&h, 1));
    t.FailNth(1);
    EXPECT_EQ(nullptr, KelRtpHeaderConstructCopy(&c, &h));
    KelRtpHeaderDestruct(&h);
    EXPECT_EQ(0u, t.BlocksLive());
}

// Names match without regard to case, and rate and channels are part of the key: L16 at 44100 is
// 10 in stereo and 11 in mono. A channel count of 0 is accepted for PCMU. No match gives -1.
TEST(KelRtpPayloadType, StaticLookup) {
    EXPECT_EQ(0, KelRtpGetStaticPayloadType("pcmu", 8000, 0));
    EXPECT_EQ(8, KelRtpGetStaticPayloadType("PCMA", 8000, 1));
    EXPECT_EQ(10, KelRtpGetStaticPayloadType("L16", 44100, 2));
    EXPECT_EQ(11, KelRtpGetStaticPayloadType("L16", 44100, 1));
    EXPECT_EQ(6, KelRtpGetStaticPayloadType("DVI4", 16000, 1));
    EXPECT_EQ(34, KelRtpGetStaticPayloadType("h263", 90000, 1));
    EXPECT_EQ(-1, KelRtpGetStaticPayloadType("H264", 90000, 1));
    EXPECT_EQ(-1, KelRtpGetStaticPayloadType("PCMU", 16000, 1));
}

TEST(KelRtpSender, SequenceTimestampAndSourceId) {
    KelTestAllocator t;
    // Starting values are random, so the checks are repeated over several senders.
    for (int i = 0; i < 20; ++i) {
        KelRtpSender s;
        ASSERT_TRUE(KelRtpSenderConstruct(&s, t.Get()));
        EXPECT_LT(s.initialSequenceNumber, 32768);
        KelRtpHeader *h = KelRtpSenderGetNextPacket(&s, 96, 3000, true);
        // The number is advanced before the packet is handed out, so the first packet carries the
        // initial value plus one.
        EXPECT_EQ(static_cast<KelUint16>(s.initialSequenceNumber + 1), KelRtpHeaderGetSequenceNumber(h));
        EXPECT_EQ(s.initialTimestamp + 3000, KelRtpHeaderGetTimestamp(h));
        EXPECT_EQ(96, KelRtpHeaderGetPayloadType(h));
        EXPECT_TRUE(KelRtpHeaderHasMarker(h));
        // Takes back the sequence number of a packet that was not sent, so the next one leaves no
        // gap for receivers to report as loss.
        KelRtpSenderPacketUnused(&s);
        EXPECT_EQ(s.initialSequenceNumber, KelRtpHeaderGetSequenceNumber(&s.header));

        // Set mask bits are taken from the given value and the rest are drawn at random: here
        // 0xABCD is kept and the low half is free, so only the high half is compared.
        ASSERT_TRUE(KelRtpSenderSetSourceId(&s, 0xABCD1234, 0xFFFF0000));
        EXPECT_EQ(0xABCD0000u, KelRtpSenderGetSourceId(&s) & 0xFFFF0000);
        ASSERT_TRUE(KelRtpSenderSetSourceId(&s, 0x12345678, 0xFFFFFFFF));
        EXPECT_EQ(0x12345678u, KelRtpSenderGetSourceId(&s));
        KelRtpSenderDestruct(&s);
    }
    // The unmasked bits vary between draws.
    KelRtpSender s;
    ASSERT_TRUE(KelRtpSenderConstruct(&s, t.Get()));
    // ORs the draws together: the masked high half must stay zero in all of them, while the low
    // half stays zero only if all 16 draws were zero.
    KelUint32 seen = 0;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(KelRtpSenderSetSourceId(&s, 0, 0xFFFF0000));
        seen |= KelRtpSenderGetSourceId(&s);
    }
    EXPECT_EQ(0u, seen & 0xFFFF0000);
    EXPECT_NE(0u, seen);
    KelRtpSenderDestruct(&s);
}

TEST(KelRtpSourceId, ValueSemantics) {
    KelRtpSourceId a, b;
    KelRtpSourceIdConstruct(&a);
    EXPECT_EQ(0u, a.value);
    b.value = 0xFFFFFFFF;
    // A signed comparison would read 0xFFFFFFFF as -1 and order it before 0.
    EXPECT_TRUE(KelRtpSourceIdLess(&a, &b));  // unsigned order
    KelRtpSourceIdSwap(&a, &b);
    EXPECT_EQ(0xFFFFFFFFu, KelRtpSourceIdHash(&a));
    EXPECT_FALSE(KelRtpSourceIdEqual(&a, &b));
}

TEST(KelRtpByteOrder, WritersPutNetworkOrder) {
    KelUint8 buffer[7];
    // Each writer advances this cursor by what it wrote, 1 + 2 + 4 = 7 bytes. The wider values
    // start at offsets 1 and 3, so the writers cannot count on alignment.
    KelUint8 *w = buffer;
    KelWriteUint8(&w, 0x01);
    KelWriteUint16(&w, 0x0203);
    KelWriteUint32(&w, 0x04050607);
    EXPECT_EQ(buffer + 7, w);
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7}), Bytes(buffer, buffer + 7));
}

}  // namespace
