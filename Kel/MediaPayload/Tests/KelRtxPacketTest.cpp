/*
 * Checks the RTX payload form, a big-endian 16-bit original sequence number followed by the
 * original payload, in both directions. A packet built from a number and a buffer is encoded into
 * an out buffer, and a second packet is parsed from that buffer and compared with the inputs.
 * Packets hold views that share storage with their source buffer, so the tests also follow who
 * owns which bytes when encoding writes into a shared buffer.
 */
#include <gtest/gtest.h>

#include "Kel/MediaPayload/KelRtxPacket.h"
#include "Kel/MediaPayload/Tests/KelMediaPayloadTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

TEST(KelRtxPacket, EncodesTheOriginalSequenceNumberBeforeThePayload) {
    KelTestAllocator t;
    struct Case {
        KelUint16 seq;
        Bytes payload;
        const char *wire;
    };
    // The empty payload encodes to the number alone, 2 bytes. The 1200-byte case has no wire text
    // and is judged by the round trip only.
    for (const Case &c : {Case{0x1234, {0xAA, 0xBB}, "1234aabb"}, Case{0xFFFF, {}, "ffff"},
                          Case{0, Bytes(1200, 0x42), nullptr}}) {
        SCOPED_TRACE(c.seq);
        KelDataBuffer payload = MakeBuffer(c.payload, t.Get());
        KelRtxPacket p;
        KelRtxPacketConstruct(&p, c.seq, &payload);
        EXPECT_EQ(payload.storage, KelRtxPacketGetOriginalPayload(&p)->storage);
        KelDataBuffer out;
        KelDataBufferConstruct(&out, 0, t.Get());
        ASSERT_TRUE(KelRtxPacketEncodePayload(&p, &out, t.Get()));
        if (c.wire != nullptr) {
            EXPECT_EQ(c.wire, Hex(BufferBytes(out)));
        }
        KelRtxPacket back;
        ASSERT_TRUE(KelRtxPacketConstructFromPayload(&back, &out));
        EXPECT_EQ(c.seq, KelRtxPacketGetOriginalSequenceNumber(&back));
        EXPECT_EQ(c.payload, BufferBytes(*KelRtxPacketGetOriginalPayload(&back)));
        EXPECT_EQ(out.storage, KelRtxPacketGetOriginalPayload(&back)->storage);  // a view, not a copy
        KelRtxPacketDestruct(&back);
        KelRtxPacketDestruct(&p);
        KelDataBufferDestruct(&out);
        KelDataBufferDestruct(&payload);
    }
}

TEST(KelRtxPacket, ShortPayloadsAreRefusedAndEncodingReplacesSharedStorage) {
    KelTestAllocator t;
    KelRtxPacket p;
    // Fewer than 2 bytes cannot hold the number. A refused construct returns null and p is not
    // destructed, so the same p can be constructed again below.
    for (const Bytes &b : {Bytes{}, Bytes{0x07}}) {
        KelDataBuffer in = MakeBuffer(b, t.Get());
        EXPECT_EQ(nullptr, KelRtxPacketConstructFromPayload(&p, &in));
        KelDataBufferDestruct(&in);
    }
    KelDataBuffer in = MakeBuffer({0x00, 0x07}, t.Get());
    ASSERT_TRUE(KelRtxPacketConstructFromPayload(&p, &in));
    EXPECT_EQ(7, KelRtxPacketGetOriginalSequenceNumber(&p));
    EXPECT_EQ(0u, KelDataBufferGetLength(KelRtxPacketGetOriginalPayload(&p)));
    KelRtxPacketDestruct(&p);

    // The out buffer shares storage with someone else: it gets its own, and
    // the other holder's bytes stay.
    KelDataBuffer payload = MakeBuffer({1, 2, 3}, t.Get());
    KelRtxPacketConstruct(&p, 9, &payload);
    KelDataBuffer out;
    KelDataBufferConstructCopy(&out, &in);
    ASSERT_TRUE(KelRtxPacketEncodePayload(&p, &out, t.Get()));
    EXPECT_EQ("0009010203", Hex(BufferBytes(out)));
    EXPECT_EQ("0007", Hex(BufferBytes(in)));
    // Storage that cannot be had is reported.
    KelDataBuffer fresh;
    // An empty buffer has no room for the encoded bytes, so the encoder must allocate, and that
    // first allocation is the one made to fail.
    KelDataBufferConstruct(&fresh, 0, t.Get());
    t.FailNth(1);
    EXPECT_FALSE(KelRtxPacketEncodePayload(&p, &fresh, t.Get()));
    KelDataBufferDestruct(&fresh);
    KelDataBufferDestruct(&out);
    KelRtxPacketDestruct(&p);
    KelDataBufferDestruct(&payload);
    KelDataBufferDestruct(&in);
}

}  // namespace
