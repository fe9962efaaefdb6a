/*
 * Checks the packing of several media blocks into one RED payload and the unpacking of received
 * ones. Blocks are kept oldest first with the primary last, and the tests turn them into plain
 * values so that whole lists can be compared. Encoding writes the headers and then the data into a
 * buffer owned by the payload object, so the returned pointer refers to contents that the next
 * encode replaces. Decoding either yields a complete set of blocks or leaves the object as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/MediaPayload/KelRedRtp.h"
#include "Kel/MediaPayload/Tests/KelMediaPayloadTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// A block as a plain value. The defaulted comparison lets whole vectors be checked with EXPECT_EQ,
// and offset holds what the API calls the block's timestamp.
struct Block {
    KelUint8 pt;
    KelUint16 offset;
    Bytes data;
    bool operator==(const Block &) const = default;
};

// GoogleTest finds this through the type's namespace when a comparison fails. The cast to int
// matters because a KelUint8 would be streamed as a character.
void PrintTo(const Block &b, std::ostream *os) {
    *os << "{pt " << int(b.pt) << ", offset " << b.offset << ", " << Hex(b.data) << "}";
}

std::vector<Block> Blocks(KelRedRtp *red) {
    std::vector<Block> out;
    for (KelSizeT i = 0; i < KelRedRtpGetBlockCount(red); ++i) {
        out.push_back({KelRedRtpGetBlockPayloadType(red, i), KelRedRtpGetBlockTimestamp(red, i),
                       BufferBytes(*KelRedRtpGetBlockData(red, i))});
    }
    return out;
}

// The block keeps its own hold on the data, so the temporary buffer is released here after it has
// been added.
void Add(KelRedRtp *red, const Block &b, KelAllocator *a) {
    KelDataBuffer d = MakeBuffer(b.data, a);
    EXPECT_TRUE(KelRedRtpAddBlock(red, b.pt, b.offset, &d));
    KelDataBufferDestruct(&d);
}

// Declare this after the allocator it uses: locals are destroyed in reverse order, and the blocks
// must be released while the allocator still exists.
struct ScopedRed {
    KelRedRtp red;
    explicit ScopedRed(KelAllocator *a) { KelRedRtpConstruct(&red, a); }
    ~ScopedRed() { KelRedRtpDestruct(&red); }
};

TEST(KelRedRtp, EncodesTheNewestBlocksPrimaryLast) {
    KelTestAllocator t;
    ScopedRed r(t.Get());
    EXPECT_EQ(0u, KelDataBufferGetLength(KelRedRtpEncodeToBuf(&r.red, 2)));  // no block: empty payload
    Add(&r.red, {5, 320, {0x01}}, t.Get());
    Add(&r.red, {96, 160, {0xAA, 0xBB, 0xCC}}, t.Get());
    Add(&r.red, {0, 0, {0x11, 0x22}}, t.Get());
    // Asking for two drops the oldest block. A redundant header is a set top bit with the payload
    // type, then 14 bits of offset and 10 bits of length: 0x80 | 96 = e0, and 160 << 10 | 3 =
    // 028003. The primary's header is the single byte 00, and the data follows all headers in the
    // same order.
    KelDataBuffer *out = KelRedRtpEncodeToBuf(&r.red, 2);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ("e0028003" "00" "aabbcc" "1122", Hex(BufferBytes(*out)));

    // A count above the number of blocks is cut to what is there. The first header comes from 0x80
    // | 5 = 85 and 320 << 10 | 1 = 050001.
    out = KelRedRtpEncodeToBuf(&r.red, 10);  // all three
    ASSERT_NE(nullptr, out);
    EXPECT_EQ("85050001" "e0028003" "00" "01" "aabbcc" "1122", Hex(BufferBytes(*out)));

    out = KelRedRtpEncodeToBuf(&r.red, 1);  // the primary alone
    EXPECT_EQ("00" "1122", Hex(BufferBytes(*out)));

    // A caller holding the last encoding keeps it when the payload encodes again.
    KelDataBuffer held;
    // Holding a copy of the buffer adds an owner to its storage, so the next encode must not write
    // into those bytes.
    KelDataBufferConstructCopy(&held, out);
    ASSERT_NE(nullptr, KelRedRtpEncodeToBuf(&r.red, 2));
    EXPECT_EQ("001122", Hex(BufferBytes(held)));
    KelDataBufferDestruct(&held);

    // Decoding the encoding gives the blocks back.
    ScopedRed back(t.Get());
    // The round trip is exact because the primary was added with offset 0: its header has no
    // offset field, and decoding reports 0.
    ASSERT_TRUE(KelRedRtpDecodeFromBuf(&back.red, KelRedRtpEncodeToBuf(&r.red, 3)));
    EXPECT_EQ(Blocks(&r.red), Blocks(&back.red));
}

TEST(KelRedRtp, RefusesWhatTheWireFieldsCannotCarry) {
    keltest::LogCapture log("warning@KelRedRtp", KelMediaPayloadInitialize, KelMediaPayloadUninitialize);
    KelTestAllocator t;
    ScopedRed r(t.Get());
    // 1,023 bytes is the largest length the 10-bit field holds.
    Add(&r.red, {1, 160, Bytes(1023, 0x5A)}, t.Get());
    // 1,024 needs eleven bits, so its length field would read as 0 if it were let through.
    KelDataBuffer big = MakeBuffer(Bytes(1024, 0x5A), t.Get());
    EXPECT_FALSE(KelRedRtpAddBlock(&r.red, 2, 0, &big));
    EXPECT_EQ(std::vector<std::string>{"RED Data size 1024 exceeds maximum 1023 bytes"}, log.Messages("WARNING"));
    Add(&r.red, {2, 0, {0x01}}, t.Get());
    KelDataBuffer *out = KelRedRtpEncodeToBuf(&r.red, 2);
    ASSERT_NE(nullptr, out);
    // 0x80 | 1 = 81, and 160 << 10 | 1023 = 0283ff: the length fills its ten bits without touching
    // the offset above them.
    EXPECT_EQ("810283ff", Hex(Bytes(out->start, out->start + 4)));
    ScopedRed back(t.Get());
    ASSERT_TRUE(KelRedRtpDecodeFromBuf(&back.red, out));
    EXPECT_EQ(Blocks(&r.red), Blocks(&back.red));

    // A block grown past the limit after it was added, and an offset past 14 bits.
    log.Clear();
    // Writing to the block directly bypasses the check made when adding. The old buffer is
    // released first, then the struct assignment hands over big's reference, so big is not
    // destroyed separately; clearing the blocks releases it.
    KelDataBufferDestruct(KelRedRtpGetBlockData(&r.red, 0));
    *KelRedRtpGetBlockData(&r.red, 0) = big;
    EXPECT_EQ(nullptr, KelRedRtpEncodeToBuf(&r.red, 2));
    EXPECT_EQ(std::vector<std::string>{"RED Payload size 1024 exceeds 1023 bytes"}, log.Messages("WARNING"));
    KelRedRtpClearBlocks(&r.red);
    // 0x4000 is 16,384, one more than 14 bits can hold. Adding such a block succeeds, and the
    // limit applies when its redundant header is encoded.
    Add(&r.red, {1, 0x4000, {0x01}}, t.Get());
    Add(&r.red, {2, 0, {0x02}}, t.Get());
    EXPECT_EQ(nullptr, KelRedRtpEncodeToBuf(&r.red, 2));
    EXPECT_NE(nullptr, KelRedRtpEncodeToBuf(&r.red, 1));  // the primary's offset is not sent
}

// Received payloads: the bytes, whether they decode, the blocks, and the
// warning logged (empty: none).
struct DecodeCase {
    const char *name;
    Bytes bytes;
    bool ok;
    std::vector<Block> blocks;
    std::string warning;
};

TEST(KelRedRtp, DecodeChecksEveryLengthAgainstTheBytesPresent) {
    // Headers all come before data, so a set top bit means another 4-byte header. In "cut after a
    // whole block" the AA is thus read as a header with three bytes left, not as data. In the
    // past-the-end case ten bytes less the first header leave the 6 named in the warning, the
    // primary's header byte included. The primary itself must have at least one byte, while a
    // redundant block may be empty: 85 00 04 00 is type 5, offset 1, length 0.
    const std::vector<DecodeCase> cases = {
        {"primary only", {0x00, 0xAA}, true, {{0, 0, {0xAA}}}, ""},
        {"redundant and primary", {0xE0, 0x02, 0x80, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x11, 0x22}, true,
         {{96, 160, {0xAA, 0xBB, 0xCC}}, {0, 0, {0x11, 0x22}}}, ""},
        {"empty redundant block", {0x85, 0x00, 0x04, 0x00, 0x09, 0x77}, true, {{5, 1, {}}, {9, 0, {0x77}}}, ""},
        {"lone primary header", {0x00}, false, {}, ""},
        {"empty", {}, false, {}, ""},
        {"primary empty after a redundant block", {0x80, 0x00, 0x00, 0x02, 0x00, 0xAA, 0xBB}, false, {}, ""},
        {"redundant length past the end", {0x80, 0x00, 0x00, 0x10, 0x00, 1, 2, 3, 4, 5}, false, {},
         "RED Block payload size 16 exceeds remaining packet size 6"},
        // A redundant header cut short: 2 or 3 bytes of it.
        {"two bytes of a redundant header", {0x80, 0x00}, false, {}, ""},
        {"three bytes of a redundant header", {0x80, 0x00, 0x00}, false, {}, ""},
        {"cut after a whole block", {0x80, 0x00, 0x00, 0x01, 0xAA, 0x81, 0x00}, false, {}, ""},
        {"only redundant blocks", {0x80, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0xAA}, false, {}, ""},
    };
    keltest::LogCapture log("warning@KelRedRtp", KelMediaPayloadInitialize, KelMediaPayloadUninitialize);
    KelTestAllocator t;
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        ScopedRed r(t.Get());
        KelDataBuffer in = MakeBuffer(c.bytes, t.Get());  // exactly as long as the bytes
        EXPECT_EQ(c.ok, KelRedRtpDecodeFromBuf(&r.red, &in));
        EXPECT_EQ(c.blocks, Blocks(&r.red));
        if (c.warning.empty()) {
            EXPECT_TRUE(log.Messages("WARNING").empty());
        } else {
            EXPECT_EQ(std::vector<std::string>{c.warning}, log.Messages("WARNING"));
        }
        KelDataBufferDestruct(&in);
    }
}

TEST(KelRedRtp, LookupByTimestampOffsetFindsTheFirstMatch) {
    KelTestAllocator t;
    ScopedRed r(t.Get());
    Add(&r.red, {7, 320, {0x01}}, t.Get());
    Add(&r.red, {8, 160, {0x02}}, t.Get());
    Add(&r.red, {9, 160, {0x03}}, t.Get());
    EXPECT_EQ(8, KelRedRtpGetBlockPayloadTypeByTimestamp(&r.red, 160));
    EXPECT_EQ("02", Hex(BufferBytes(*KelRedRtpGetBlockDataByTimestamp(&r.red, 160))));
    // Zero is also a valid payload type, so a miss can be told apart for certain by the data
    // lookup, which returns null.
    EXPECT_EQ(0, KelRedRtpGetBlockPayloadTypeByTimestamp(&r.red, 480));
    EXPECT_EQ(nullptr, KelRedRtpGetBlockDataByTimestamp(&r.red, 480));
    // A 64-bit value never matches through truncation.
    EXPECT_EQ(nullptr, KelRedRtpGetBlockDataByTimestamp(&r.red, 0x10000 + 160));
    EXPECT_TRUE(KelRedRtpSetBlockPayloadType(&r.red, 1, 100));
    EXPECT_EQ(100, KelRedRtpGetBlockPayloadTypeByTimestamp(&r.red, 160));

    // Copies share the data; assignment keeps its own encode buffer.
    KelRedRtp copy;
    ASSERT_TRUE(KelRedRtpConstructCopy(&copy, &r.red));
    EXPECT_EQ(Blocks(&r.red), Blocks(&copy));
    EXPECT_EQ(KelRedRtpGetBlockData(&r.red, 0)->storage, KelRedRtpGetBlockData(&copy, 0)->storage);
    ScopedRed other(t.Get());
    Add(&other.red, {1, 0, {0x0F}}, t.Get());
    KelDataBuffer *before = KelRedRtpEncodeToBuf(&other.red, 1);
    // The storage address is noted before the assignment, to show that the target goes on using
    // its own encode buffer instead of sharing the source's.
    KelDataBufferImpl_ *storage = before->storage;
    ASSERT_TRUE(KelRedRtpAssign(&other.red, &copy));
    EXPECT_EQ(Blocks(&copy), Blocks(&other.red));
    EXPECT_EQ(storage, KelRedRtpGetBuffer(&other.red)->storage);
    KelRedRtpDestruct(&copy);
}

TEST(KelRedRtp, FailedDecodeLeavesEarlierBlocksAndAllocationFailuresAreReported) {
    KelTestAllocator t;
    ScopedRed r(t.Get());
    Add(&r.red, {1, 0, {0x01}}, t.Get());
    // The header claims 16 bytes where 2 remain, so decoding fails before the existing block is
    // replaced.
    KelDataBuffer bad = MakeBuffer({0x80, 0x00, 0x00, 0x10, 0x00, 1}, t.Get());
    EXPECT_FALSE(KelRedRtpDecodeFromBuf(&r.red, &bad));
    EXPECT_EQ((std::vector<Block>{{1, 0, {0x01}}}), Blocks(&r.red));
    KelDataBufferDestruct(&bad);

    KelDataBuffer good = MakeBuffer({0xE0, 0x02, 0x80, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x11, 0x22}, t.Get());
    for (size_t n = 1; n <= 4; ++n) {
        ScopedRed x(t.Get());
        // Set after x is constructed, so the count starts with the decode's own allocations. The
        // loop does not depend on how many there are: a decode that gets through must give both
        // blocks, and one that fails must give none.
        t.FailNth(n);
        const KelBool ok = KelRedRtpDecodeFromBuf(&x.red, &good);
        t.FailNone();
        if (ok) {
            EXPECT_EQ(2u, KelRedRtpGetBlockCount(&x.red));
        } else {
            EXPECT_EQ(0u, KelRedRtpGetBlockCount(&x.red));
        }
    }
    KelDataBufferDestruct(&good);
}

}  // namespace
