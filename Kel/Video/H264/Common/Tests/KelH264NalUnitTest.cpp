/*
 * Checks how NAL units are framed, escaped, split and classified, against hand-written bytes and a
 * plain reference escaper. ReadOne and ReadFirst run the reader and gather its outputs in a Split,
 * while EscapeWithWriter drives the writing side in chunks. KelGetNalUnit advances its source, so
 * repeated ReadOne calls on one bitstream walk its units in order. The randomized tests attach
 * their seed to a failure through SCOPED_TRACE. Later tests cover the SVC header,
 * KelGetNalUnitInfo and the variant that works on data buffers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"
#include "Kel/Video/H264/Common/KelH264Syntax.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using Bytes = std::vector<KelUint8>;

// Outputs of one read. ReadOne zeroes it first, so a field that the reader does not set on an
// error reads as 0.
struct Split {
    KelH264Status status;
    KelUint8 refIdc;
    KelUint8 type;
    KelBool more;
    Bytes payload;
};

// One KelGetNalUnit call over a copy of the input (exact size, so ASan sees any overread).
Split ReadOne(KelBitstream *src, KelSizeT room = 256, KelBool byteStream = true) {
    Split s{};
    Bytes out(room);
    KelBitstream dst;
    KelBitstreamConstruct(&dst, out.data(), out.size());
    s.status = KelGetNalUnit(src, &dst, &s.refIdc, &s.type, &s.more, byteStream);
    // dst.end is the number of payload bytes stored, so the result is cut to that and not to the
    // room offered.
    s.payload.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(dst.end));
    return s;
}

// The stream position is lost on return. Tests that need the second unit keep their own bitstream
// and call ReadOne.
Split ReadFirst(const Bytes &in, KelSizeT room = 256) {
    Bytes copy = in;
    KelBitstream src;
    KelBitstreamConstruct(&src, copy.data(), copy.size());
    return ReadOne(&src, room);
}

// The standard's escaping, written the plain way: 03 after two zeros that a
// byte 00..03 follows.
Bytes EscapeReference(const Bytes &rbsp) {
    Bytes out;
    int zeros = 0;
    for (KelUint8 x : rbsp) {
        // The inserted 03 restarts the count, and the byte after it may begin a new run. For 00 00
        // 00 00 the third zero is escaped and counted as the first of the next run, giving 00 00
        // 03 00 00.
        if (zeros == 2 && x <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(x);
        zeros = x == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Writes bytes through the bit writer and escapes them with KelMakeRbsp,
// calling it after each chunk of the given sizes.
Bytes EscapeWithWriter(const Bytes &rbsp, const std::vector<size_t> &chunks, KelSizeT room) {
    Bytes buf(room);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    size_t at = 0;
    size_t c = 0;
    while (at < rbsp.size()) {
        // Chunk sizes are reused in a cycle, and an empty list means one chunk with everything.
        // With sizes {2, 1} and three bytes, KelMakeRbsp runs after the second byte and again
        // after the third. At least one size must be nonzero, or the outer loop makes no progress.
        size_t n = chunks.empty() ? rbsp.size() : chunks[c++ % chunks.size()];
        for (size_t k = 0; k < n && at < rbsp.size(); ++k) {
            KelPutBits(&bs, rbsp[at++], 8);
        }
        EXPECT_EQ(KelMakeRbsp(&bs), KEL_H264_STATUS_Success);
    }
    // KelMakeRbsp moves the write position past the bytes it inserts, so byteIndex gives the
    // escaped length.
    return Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(bs.byteIndex));
}

}  // namespace

// 0x65 is 0 11 00101 in binary: a zero bit, ref idc 3, type 5. Three, two and five zeros ahead of
// the 01 must give the same result.
TEST(KelH264NalUnit, HeaderWithStartCodes) {
    for (const Bytes &in : {Bytes{0, 0, 0, 1, 0x65, 0x88}, Bytes{0, 0, 1, 0x65, 0x88}, Bytes{0, 0, 0, 0, 0, 1, 0x65, 0x88}}) {
        Split s = ReadFirst(in);
        EXPECT_EQ(s.status, KEL_H264_STATUS_Success);
        EXPECT_EQ(s.refIdc, 3);
        EXPECT_EQ(s.type, 5);
        EXPECT_EQ(s.payload, Bytes{0x88});
        EXPECT_FALSE(s.more);
    }
}

TEST(KelH264NalUnit, HeaderErrors) {
    struct Case {
        Bytes in;
        KelH264Status status;
    } cases[] = {
        {{0, 0, 1}, KEL_H264_STATUS_IncompleteNalUnit},
        {{0, 0, 0, 1}, KEL_H264_STATUS_IncompleteNalUnit},
        {{}, KEL_H264_STATUS_IncompleteNalUnit},
        {{0}, KEL_H264_STATUS_IncompleteNalUnit},
        {{0, 0, 0, 0, 0}, KEL_H264_STATUS_IncompleteNalUnit},
        {{0, 0, 2, 0x65, 1}, KEL_H264_STATUS_InvalidNalByte},
        {{0x65, 0, 0, 1}, KEL_H264_STATUS_InvalidNalByte},
        {{0, 0, 1, 0x80, 1}, KEL_H264_STATUS_InvalidNalByte},
        {{0, 0, 1, 0xE5, 1}, KEL_H264_STATUS_InvalidNalByte},
        {{0, 0, 1, 0x65, 0, 0, 2, 5}, KEL_H264_STATUS_InvalidNalByte},  // 00 00 02 in the payload
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReadFirst(c.in).status, c.status) << testing::PrintToString(c.in);
    }
    // Unaligned position.
    Bytes in = {0, 0, 1, 0x65, 1};
    KelBitstream bs;
    KelBitstreamConstruct(&bs, in.data(), in.size());
    // Bit position 3 lies inside the first byte, and a header can be read only from a byte
    // boundary.
    KelSkipBits(&bs, 3);
    KelUint8 r, t;
    EXPECT_EQ(KelGetNalUnitHeader(&bs, &r, &t, false), KEL_H264_STATUS_InvalidNalByte);
}

TEST(KelH264NalUnit, HeaderOnlyNalUnit) {
    // Nothing after the header: no payload and no error.
    Split s = ReadFirst({0, 0, 1, 0x09});
    // A lone header counts as success here, with and without a start code.
    // KelGetNalUnitFromDataBuffer reports the same unit as incomplete, which the FromDataBuffer
    // test checks.
    EXPECT_EQ(s.status, KEL_H264_STATUS_Success);
    EXPECT_EQ(s.type, 9);
    EXPECT_TRUE(s.payload.empty());
    Bytes in = {0x09};
    KelBitstream src;
    KelBitstreamConstruct(&src, in.data(), in.size());
    Split t = ReadOne(&src, 256, false);
    EXPECT_EQ(t.status, KEL_H264_STATUS_Success);
    EXPECT_EQ(t.type, 9);
    EXPECT_TRUE(t.payload.empty());
}

TEST(KelH264NalUnit, StripsEscapesAndSplits) {
    // 00 00 03 01 inside a payload is 00 00 01 and does not end it; the zero of
    // a following four-byte start code is not payload.
    Bytes in = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 3, 1, 0x11, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 3, 0, 0, 0};
    KelBitstream src;
    KelBitstreamConstruct(&src, in.data(), in.size());
    Split a = ReadOne(&src);
    EXPECT_EQ(a.status, KEL_H264_STATUS_Success);
    EXPECT_EQ(a.type, 7);
    EXPECT_EQ(a.refIdc, 3);
    EXPECT_EQ(a.payload, (Bytes{0x42, 0, 0, 1, 0x11}));
    // The first read leaves the source at the second start code, so the next call finds 0x68
    // without any repositioning.
    EXPECT_TRUE(a.more);
    Split b = ReadOne(&src);
    EXPECT_EQ(b.status, KEL_H264_STATUS_Success);
    EXPECT_EQ(b.type, 8);
    EXPECT_EQ(b.payload, (Bytes{0xCE}));  // CE 00 00 00 00 00: the zeros are trailing and dropped
    EXPECT_FALSE(b.more);
}

TEST(KelH264NalUnit, StripperChecksDestinationSize) {
    Bytes in = {0, 0, 1, 0x65, 1, 2, 3, 4, 5, 0, 0, 0, 0};
    EXPECT_EQ(ReadFirst(in, 5).status, KEL_H264_STATUS_Success);  // trailing zeros need no room
    EXPECT_EQ(ReadFirst(in, 5).payload, (Bytes{1, 2, 3, 4, 5}));
    // The five stripped bytes must fit whole: one byte short is refused, not truncated.
    EXPECT_EQ(ReadFirst(in, 4).status, KEL_H264_STATUS_BufferTooSmall);
    EXPECT_EQ(ReadFirst(in, 0).status, KEL_H264_STATUS_BufferTooSmall);
}

// The payload byte 03 needs an escape as well, or the reader would strip it as one: 00 00 03
// becomes 00 00 03 03. Byte 04 is the first value that passes unchanged. Zeros at the very end, as
// in 05 00 00, gain nothing because no byte follows them.
TEST(KelH264NalUnit, MakeRbspCases) {
    struct Case {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0, 0, 1}, {0, 0, 3, 1}},
        {{0, 0, 4}, {0, 0, 4}},
        {{0, 0, 0, 0}, {0, 0, 3, 0, 0}},
        {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
        {{0, 0, 3, 0, 0, 2}, {0, 0, 3, 3, 0, 0, 3, 2}},
        {{5, 0, 0}, {5, 0, 0}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EscapeWithWriter(c.in, {}, 64), c.out) << testing::PrintToString(c.in);
    }
    // The zero run carries over between calls: 00 00 | 01 escapes the 01.
    EXPECT_EQ(EscapeWithWriter({0, 0, 1}, {2, 1}, 64), (Bytes{0, 0, 3, 1}));
    // With one byte per call, the run has to survive every call and still end at the 7. The third
    // zero of each group gets the escape, and the 7 is above 3 and passes plain.
    EXPECT_EQ(EscapeWithWriter({0, 0, 0, 0, 7, 0, 0, 0}, {1}, 64), (Bytes{0, 0, 3, 0, 0, 7, 0, 0, 3, 0}));
}

// The buffer holds two zeros and then a start code, a sequence that the plain rule would escape.
// The start code must stay intact, and the zero run must begin afresh after it, so that the
// following 00 00 01 becomes 00 00 03 01.
TEST(KelH264NalUnit, StartCodeIsNotEscaped) {
    Bytes buf(16);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    KelPutBits(&bs, 0, 16);  // bytes of an earlier NAL unit, already escaped
    KelMakeRbsp(&bs);
    EXPECT_EQ(KelPutStartCode(&bs), 32u);
    KelPutBits(&bs, 0, 16);
    KelPutBits(&bs, 1, 8);
    ASSERT_EQ(KelMakeRbsp(&bs), KEL_H264_STATUS_Success);
    EXPECT_EQ((Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(bs.byteIndex))),
              (Bytes{0, 0, 0, 0, 0, 1, 0, 0, 3, 1}));
}

TEST(KelH264NalUnit, MakeRbspMovesThePartialByteAndChecksRoom) {
    Bytes buf(6);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    KelPutBits(&bs, 0, 16);
    KelPutBits(&bs, 1, 8);
    KelPutBits(&bs, 0x5, 3);  // partial byte 101xxxxx
    ASSERT_EQ(KelMakeRbsp(&bs), KEL_H264_STATUS_Success);
    // Three whole bytes became four, and the 3 loose bits moved along behind them, so the position
    // is 35.
    EXPECT_EQ(bs.bitPosition, 8u * 4 + 3);
    KelPutBits(&bs, 0x1F, 5);
    // The kept bits 101 and five ones make 10111111, or BF. A partial byte left behind or cleared
    // by the move would show here.
    EXPECT_EQ((Bytes(buf.begin(), buf.begin() + 5)), (Bytes{0, 0, 3, 1, 0xBF}));

    // No room for the escape: refused, nothing changed.
    Bytes small(3);
    KelBitstreamConstruct(&bs, small.data(), small.size());
    KelPutBits(&bs, 0, 16);
    KelPutBits(&bs, 1, 8);
    // Escaped, 00 00 01 takes four bytes and the buffer has three. The position and the bytes must
    // stay as the bit writer left them.
    EXPECT_EQ(KelMakeRbsp(&bs), KEL_H264_STATUS_BufferTooSmall);
    EXPECT_EQ(bs.bitPosition, 24u);
    EXPECT_EQ(small, (Bytes{0, 0, 1}));
}

// Escaping matches the plain rule on payloads of long runs without a zero
// (passed over sixteen bytes at a time) broken by short zero runs at every
// alignment, escaped whole and in chunks up to 64 bytes.
TEST(KelH264NalUnit, EscapeOfSparseZerosMatchesThePlainRule) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 200; ++iter) {
        Bytes x;
        while (x.size() < 300) {
            // Each round adds up to 39 nonzero bytes, up to 3 zeros and then a byte from 0 to 4.
            // That last range covers both sides of the limit, since 3 needs an escape after two
            // zeros and 4 does not.
            for (unsigned n = rng() % 40; n > 0; --n) {
                x.push_back(static_cast<KelUint8>(1 + rng() % 255));
            }
            for (unsigned n = rng() % 4; n > 0; --n) {
                x.push_back(0);
            }
            x.push_back(static_cast<KelUint8>(rng() % 5));
        }
        x.back() = 0x80;
        std::vector<size_t> chunks;
        // Odd iterations escape in chunks and even ones in a single call, since an empty list
        // means one chunk.
        if (iter % 2 != 0) {
            for (int k = 0; k < 4; ++k) {
                chunks.push_back(1 + rng() % 64);
            }
        }
        // Escaping adds at most one byte for every two, so twice the size plus 8 leaves enough
        // room, and a BufferTooSmall status would be a real failure.
        ASSERT_EQ(EscapeWithWriter(x, chunks, 2 * x.size() + 8), EscapeReference(x)) << "iteration " << iter;
    }
}

// strip(escape(x)) == x for random payloads heavy in zeros and small bytes,
// escaped in random chunks and read back from a stream of several NAL units.
TEST(KelH264NalUnit, EscapeStripRoundTripProperty) {
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 300; ++iter) {
        std::vector<Bytes> payloads;
        Bytes stream;
        const int units = 1 + static_cast<int>(rng() % 4);
        for (int u = 0; u < units; ++u) {
            Bytes x(1 + rng() % 200);
            for (auto &b : x) {
                unsigned r = rng() % 8;
                // Half of the bytes are zero, three in eight are 0 to 3 and one in eight can be
                // anything, so escapes turn up often.
                b = r < 4 ? 0 : r < 7 ? static_cast<KelUint8>(rng() % 4) : static_cast<KelUint8>(rng());
            }
            // The reader drops trailing zeros, so a payload that ended in zero could not come back
            // equal.
            x.back() = static_cast<KelUint8>(1 + rng() % 255);  // an RBSP ends in its stop bit
            std::vector<size_t> chunks;
            for (int k = 0; k < 4; ++k) {
                chunks.push_back(1 + rng() % 9);
            }
            Bytes escaped = EscapeWithWriter(x, chunks, 2 * x.size() + 8);
            ASSERT_EQ(escaped, EscapeReference(x));
            // About half of the units get one more zero, which makes a four-byte start code. That
            // zero must not appear at the end of the payload before it.
            if (rng() % 2) {
                stream.push_back(0);
            }
            // 0x41 is 0 10 00001: ref idc 2 and type 1, a type without a header extension.
            stream.insert(stream.end(), {0, 0, 1, 0x41});
            stream.insert(stream.end(), escaped.begin(), escaped.end());
            payloads.push_back(x);
        }
        KelBitstream src;
        KelBitstreamConstruct(&src, stream.data(), stream.size());
        for (int u = 0; u < units; ++u) {
            Split s = ReadOne(&src, 512);
            ASSERT_EQ(s.status, KEL_H264_STATUS_Success);
            ASSERT_EQ(s.payload, payloads[u]);
            ASSERT_EQ(s.more, u + 1 < units);
        }
    }
}

TEST(KelH264NalUnit, SvcHeaderReadAndWrite) {
    Bytes buf(8);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    KelNalUnitHeaderSvc h;
    KelNalUnitHeaderSvcConstruct(&h);
    EXPECT_EQ(KelPutNalUnitHeaderSvc(&bs, &h), 24u);
    // With the default fields, just the first bit and the last two bits of the 24 are set.
    EXPECT_EQ((Bytes(buf.begin(), buf.begin() + 3)), (Bytes{0x80, 0x00, 0x03}));

    KelNalUnitHeaderSvc w{0, 1, 45, 1, 5, 9, 6, 1, 0, 1};
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    KelPutNalUnitHeaderSvc(&bs, &w);
    // Constructing again rewinds to the first bit, and a size of 3 offers exactly the 24 bits
    // needed. The same read over 2 bytes is refused below.
    KelBitstreamConstruct(&bs, buf.data(), 3);
    KelNalUnitHeaderSvc r{};
    r.nal_ref_idc = 2;
    ASSERT_EQ(KelGetNalUnitHeaderSvc(&bs, &r), KEL_H264_STATUS_Success);
    EXPECT_EQ(bs.bitPosition, 24u);
    // nal_ref_idc is not part of the three bytes. It was 0 in w when written and 2 in r before
    // reading, so setting w to 2 now makes the comparison prove that the reader left it alone.
    w.nal_ref_idc = 2;
    EXPECT_EQ(std::memcmp(&r, &w, sizeof r), 0);

    KelBitstreamConstruct(&bs, buf.data(), 2);
    EXPECT_EQ(KelGetNalUnitHeaderSvc(&bs, &r), KEL_H264_STATUS_InvalidBitstream);
}

// The arguments are ref idc and then type: 1 and 7 give 0 01 00111, or 0x27, and 3 and 5 give 0 11
// 00101, or 0x65.
TEST(KelH264NalUnit, HeaderByteWriter) {
    Bytes buf(8);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    EXPECT_EQ(KelPutNalUnitHeader(&bs, 1, 7), 8u);
    EXPECT_EQ(KelPutNalUnitHeader(&bs, 3, 5), 8u);
    EXPECT_EQ(buf[0], 0x27);
    EXPECT_EQ(buf[1], 0x65);
}

namespace {

// Outputs of KelGetNalUnitInfo. Classify zeroes it first, so a flag that the call does not set
// reads as false.
struct Info {
    KelH264Status status;
    KelBool idr, sps, subset, pps;
    KelUint8 id;
};

Info Classify(const Bytes &bytes, KelBool byteStream = true) {
    KelTestAllocator alloc;
    KelDataBuffer b;
    KelDataBufferConstruct(&b, bytes.size(), alloc.Get());
    if (!bytes.empty()) {
        KelDataBufferWriteBytes(&b, bytes.data(), bytes.size());
    }
    Info i{};
    i.status = KelGetNalUnitInfo(&b, &i.idr, &i.sps, &i.subset, &i.pps, &i.id, byteStream);
    // The buffer goes back before alloc leaves scope, because its memory came from there.
    KelDataBufferDestruct(&b);
    return i;
}

}  // namespace

TEST(KelH264NalUnit, Info) {
    // Subset SPS with id 31 (ue 00000100000) and 32 (ue 00000100001).
    Info a = Classify({0, 0, 1, 0x6F, 83, 0, 30, 0x04, 0x00, 0x80});
    // 0x6F is 0 11 01111, type 15. Three bytes follow the header before the id code starts. Five
    // zeros, a one and five zero bits give 31 + 0; with the last bit set, the next input gives 32,
    // one above the largest SPS id.
    EXPECT_EQ(a.status, KEL_H264_STATUS_Success);
    EXPECT_TRUE(a.subset);
    EXPECT_FALSE(a.sps);
    EXPECT_EQ(a.id, 31);
    EXPECT_EQ(Classify({0, 0, 1, 0x6F, 83, 0, 30, 0x04, 0x20, 0x80}).status, KEL_H264_STATUS_InvalidSpsId);
    // An id of 256 must not pass as 0: 0000000 0 100000001 -> ue 256 is 17 bits.
    EXPECT_EQ(Classify({0, 0, 1, 0x67, 66, 0, 30, 0x00, 0x80, 0x80, 0x80}).status, KEL_H264_STATUS_InvalidSpsId);
    // A bad Exp-Golomb code and a truncated id.
    EXPECT_EQ(Classify({0, 0, 1, 0x67, 66, 0, 30, 0, 0, 0, 0, 0}).status, KEL_H264_STATUS_InvalidBitstream);
    // Seven zeros and a one call for seven more bits, which are not there. The next input stops
    // before the id begins.
    EXPECT_EQ(Classify({0, 0, 1, 0x67, 66, 0, 30, 0x01}).status, KEL_H264_STATUS_InvalidBitstream);
    EXPECT_EQ(Classify({0x67, 66, 0, 30}, false).status, KEL_H264_STATUS_InvalidBitstream);

    // The first bit of 0x80 is a complete code for id 0.
    Info s = Classify({0x67, 66, 0xE0, 30, 0x80}, false);
    EXPECT_EQ(s.status, KEL_H264_STATUS_Success);
    EXPECT_TRUE(s.sps);
    EXPECT_EQ(s.id, 0);

    Info p = Classify({0, 0, 0, 1, 0x68, 0x3C});  // pps id 6: 00111, then the stop bit
    EXPECT_EQ(p.status, KEL_H264_STATUS_Success);
    EXPECT_TRUE(p.pps);
    EXPECT_EQ(p.id, 6);
    // PPS id 256 does not fit 8 bits.
    EXPECT_EQ(Classify({0x68, 0x00, 0x80, 0x80}, false).status, KEL_H264_STATUS_InvalidPpsId);

    // Type 5 is IDR by itself, while types 14 and 20 take the flag from the second bit of their
    // three-byte extension: C0 sets it and 80 does not. With the extension cut off, the unit is
    // incomplete.
    EXPECT_TRUE(Classify({0, 0, 1, 0x65, 0x88}).idr);
    Info prefix = Classify({0, 0, 1, 0x6E, 0xC0, 0x00, 0x03});  // type 14, idr_flag 1
    EXPECT_EQ(prefix.status, KEL_H264_STATUS_Success);
    EXPECT_TRUE(prefix.idr);
    EXPECT_FALSE(Classify({0, 0, 1, 0x74, 0x80, 0x00, 0x03}).idr);  // type 20, idr_flag 0
    EXPECT_EQ(Classify({0x74}, false).status, KEL_H264_STATUS_IncompleteNalUnit);

    // One byte above the limit is refused for its size, although 0x65 is a good header.
    Bytes big(kelH264MaxNalUnitBytes + 1, 0x11);
    big[0] = 0x65;
    EXPECT_EQ(Classify(big, false).status, KEL_H264_STATUS_BitstreamTooLarge);
}

TEST(KelH264NalUnit, FromDataBuffer) {
    KelTestAllocator alloc;
    KelAllocator *a = alloc.Get();
    Bytes stream = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 3, 0, 0x1F, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    KelDataBuffer src;
    KelDataBufferConstruct(&src, stream.size(), a);
    KelDataBufferWriteBytes(&src, stream.data(), stream.size());
    // Reading begins at the buffer's current bit position, so it is put at the start after the
    // write.
    KelDataBufferSetBitPosition(&src, 0);
    KelDataBuffer dst;
    KelDataBufferConstruct(&dst, 64, a);
    KelUint8 r = 0, t = 0;
    KelBool more = false;
    ASSERT_EQ(KelGetNalUnitFromDataBuffer(&src, &dst, &r, &t, &more, true), KEL_H264_STATUS_Success);
    EXPECT_EQ(t, 7);
    EXPECT_TRUE(more);
    EXPECT_EQ(Bytes(dst.start, dst.start + dst.length), (Bytes{0x42, 0, 0, 0, 0x1F}));
    // The source position moved to the next start code.
    ASSERT_EQ(KelGetNalUnitFromDataBuffer(&src, &dst, &r, &t, &more, true), KEL_H264_STATUS_Success);
    EXPECT_EQ(t, 8);
    EXPECT_FALSE(more);
    EXPECT_EQ(Bytes(dst.start, dst.start + dst.length), (Bytes{0xCE, 0x38, 0x80}));
    // Both units are used up, so a third call finds no header to read.
    EXPECT_EQ(KelGetNalUnitFromDataBuffer(&src, &dst, &r, &t, &more, true), KEL_H264_STATUS_IncompleteNalUnit);

    // A destination that cannot hold the payload keeps its length.
    KelDataBufferSetBitPosition(&src, 0);
    KelDataBuffer tiny;
    KelDataBufferConstruct(&tiny, 2, a);
    KelDataBufferSetLength(&tiny, 1);
    // The first unit strips to five bytes, and this buffer was made for two.
    EXPECT_EQ(KelGetNalUnitFromDataBuffer(&src, &tiny, &r, &t, &more, true), KEL_H264_STATUS_BufferTooSmall);
    EXPECT_EQ(tiny.length, 1u);

    // A header without payload.
    KelDataBuffer hdr;
    KelDataBufferConstruct(&hdr, 8, a);
    const KelUint8 aud[] = {0, 0, 0, 1, 0x09, 0, 0, 0};
    KelDataBufferWriteBytes(&hdr, aud, 5);
    KelDataBufferSetBitPosition(&hdr, 0);
    KelDataBufferSetLength(&hdr, 5);
    EXPECT_EQ(KelGetNalUnitFromDataBuffer(&hdr, &dst, &r, &t, &more, true), KEL_H264_STATUS_IncompleteNalUnit);
    // Bit 32 is just past the start code, so the same header byte is now read in the form without
    // one.
    KelDataBufferSetBitPosition(&hdr, 8 * 4);
    EXPECT_EQ(KelGetNalUnitFromDataBuffer(&hdr, &dst, &r, &t, &more, false), KEL_H264_STATUS_IncompleteNalUnit);

    // Too large.
    KelDataBuffer big;
    KelDataBufferConstruct(&big, kelH264MaxNalUnitBytes + 1, a);
    // The length alone triggers the refusal, so the bytes are left unwritten.
    KelDataBufferSetLength(&big, kelH264MaxNalUnitBytes + 1);
    EXPECT_EQ(KelGetNalUnitFromDataBuffer(&big, &dst, &r, &t, &more, true), KEL_H264_STATUS_BitstreamTooLarge);

    // A shared destination is not written through: the other view keeps its bytes.
    KelDataBuffer shared;
    // From here shared and dst view the same block. Reading the first unit into dst again must
    // give dst a block of its own, or the comparison below would see the new bytes.
    KelDataBufferConstructCopy(&shared, &dst);
    const Bytes before(shared.start, shared.start + shared.length);
    KelDataBufferSetBitPosition(&src, 0);
    ASSERT_EQ(KelGetNalUnitFromDataBuffer(&src, &dst, &r, &t, &more, true), KEL_H264_STATUS_Success);
    EXPECT_EQ(Bytes(shared.start, shared.start + shared.length), before);

    // These buffers take their memory from alloc, so they are destroyed while it still exists.
    for (KelDataBuffer *b : {&src, &dst, &tiny, &hdr, &big, &shared}) {
        KelDataBufferDestruct(b);
    }
}
