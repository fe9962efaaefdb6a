/*
 * Covers conversion between media format codes and text, and a bit-level reader and writer for
 * fixed-width fields and Exp-Golomb codes. A KelBitstream works on a caller's buffer and keeps a
 * position that puts, gets and skips move forward; constructing it again on the same buffer
 * rewinds it, which is how written data is read back. Put and get calls for variable-length codes
 * return the number of bits used, so the tests can compare these counts with the position. Reads
 * past the end yield zeros and writes there are dropped, while broken preconditions end the
 * process.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Kel/Utils/KelBitstream.h"
#include "Kel/Utils/KelMediaFormat.h"

namespace {

// The first n bits of the buffer as a text of 0 and 1.
std::string BitText(const std::vector<KelUint8> &bytes, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // Stream bits run from the top of each byte downwards: bit 10 is in byte 1, shifted right
        // by 7 - 2 = 5.
        s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    }
    return s;
}

TEST(KelMediaFormatTest, TextAndNativeForms) {
    struct Case {
        const char *text;
        KelMediaFormat value;
    };
    // One or two digits with a value from 1 to 39 become that number. Other text is packed with
    // its first character in the lowest byte, up to four characters, so "40" and "0" become
    // character codes, and "yuvs-extra" is cut after "yuvs".
    const Case cases[] = {
        {"I420", kelMediaFormat_I420},
        {"7", 7},
        {"07", 7},
        {"39", 39},
        {"40", '4' | '0' << 8},
        {"0", '0'},
        {"123", '1' | '2' << 8 | '3' << 16},
        {"7x", '7' | 'x' << 8},
        {"yuvs-extra", kelMediaFormat_yuvs},
        {"", 0},
    };
    for (const Case &c : cases) {
        KelMediaFormat f;
        EXPECT_EQ(*KelMediaFormatConstructFromCStr(&f, c.text), c.value) << c.text;
    }
    // Four characters and the terminator.
    char buffer[5];
    KelMediaFormat f = 7;
    EXPECT_STREQ(KelMediaFormatToCStr(&f, buffer), "7");
    f = kelMediaFormat_yuvs;
    EXPECT_STREQ(KelMediaFormatToCStr(&f, buffer), "yuvs");
    f = kelMediaFormat_raw;
    EXPECT_STREQ(KelMediaFormatToCStr(&f, buffer), "raw ");

    KelMediaFormat n;
    // The native form has the first character in the top byte and KelMediaFormat has it in the
    // lowest, so the conversion reverses the bytes.
    KelMediaFormatConstructFromNative(&n, 0x32767579u);  // '2vuy' with the first character on top
    EXPECT_EQ(n, kelMediaFormat_2vuy);
    EXPECT_EQ(KelMediaFormatToNativeFourCC(&n), 0x32767579u);

    // Text order, and a strict order.
    KelMediaFormat a = kelMediaFormat_BGRA, b = kelMediaFormat_I420, c = kelMediaFormat_ARGB;
    // Comparing the values as plain integers would give the opposite answer here, because the last
    // character sits in the top byte and '0' sorts before 'A'.
    EXPECT_TRUE(KelMediaFormatLess(&a, &b));
    EXPECT_TRUE(KelMediaFormatLess(&c, &a));
    EXPECT_FALSE(KelMediaFormatLess(&a, &a));
    EXPECT_FALSE(KelMediaFormatLess(&b, &a));
}

TEST(KelBitstreamTest, ExpGolombCodes) {
    struct Case {
        char kind;  // u: ue, s: se, t: te with range 1
        KelInt64 value;
        const char *bits;
    };
    // An unsigned code is value + 1 in binary, preceded by one zero fewer than it has digits: 4
    // gives 5 = 101, so 00101. Signed values are first mapped to code numbers, v > 0 to 2v - 1 and
    // the rest to -2v, so -2 also becomes 4. With range 1, te is a single inverted bit.
    const Case cases[] = {
        {'u', 0, "1"},        {'u', 1, "010"},   {'u', 2, "011"},    {'u', 4, "00101"},
        {'u', 254, "000000011111111"},           {'u', 255, "00000000100000000"},
        {'s', 0, "1"},        {'s', 1, "010"},   {'s', -1, "011"},   {'s', -2, "00101"},
        {'s', 2, "00100"},    {'s', -128, "00000000100000001"},
        {'t', 0, "1"},        {'t', 1, "0"},
    };
    for (const Case &c : cases) {
        std::vector<KelUint8> buf(8, 0xFF);  // writes clear what follows
        KelBitstream bs;
        KelBitstreamConstruct(&bs, buf.data(), buf.size());
        KelUint n = 0, expected = 0;
        switch (c.kind) {
            case 'u':
                n = KelPutUe16(&bs, static_cast<KelUint16>(c.value));
                expected = KelBitsUe16(static_cast<KelUint16>(c.value));
                break;
            case 's':
                n = KelPutSe16(&bs, static_cast<KelInt16>(c.value));
                expected = KelBitsSe16(static_cast<KelInt16>(c.value));
                break;
            default:
                n = KelPutTe8(&bs, 1, static_cast<KelUint8>(c.value));
                expected = KelBitsTe8(1, static_cast<KelUint8>(c.value));
                break;
        }
        std::string want = c.bits;
        EXPECT_EQ(n, want.size()) << c.kind << c.value;
        EXPECT_EQ(expected, want.size()) << c.kind << c.value;
        EXPECT_EQ(bs.bitPosition, want.size());
        // The buffer began as all ones, so zeros up to bit 40 show that a write also wipes bits
        // after its own. Fields must therefore be written front to back; going back to patch an
        // earlier one would damage what follows.
        EXPECT_EQ(BitText(buf, 40), want + std::string(40 - want.size(), '0')) << c.kind << c.value;
    }
    std::vector<KelUint8> buf(8);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    EXPECT_EQ(KelPutUe8(&bs, 4), 5u);
    // -128 maps to code number 256, and 257 has nine binary digits, so eight leading zeros make 17
    // bits even for an 8-bit value.
    EXPECT_EQ(KelBitsSe8(-128), 17u);
    // With a range above 1, te uses the unsigned code, so 1 is written as 010.
    EXPECT_EQ(KelBitsTe8(3, 1), 3u);
}

// Random fields written and read back: same values, same bit count.
TEST(KelBitstreamTest, RoundTrip) {
    // A fixed seed repeats the same fields on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    std::vector<KelUint8> buf(4096, 0xA5);
    KelBitstream w;
    KelBitstreamConstruct(&w, buf.data(), buf.size());
    struct Field {
        int kind;
        KelInt64 value;
        KelUint extra;
    };
    std::vector<Field> fields;
    KelUint total = 0;
    // The longest field is a 63-bit code, so stopping 16 bytes before the end guarantees that the
    // last one fits and no write is dropped.
    while (w.bitPosition < 8 * (buf.size() - 16)) {
        Field f{static_cast<int>(rng() % 6), 0, 0};
        switch (f.kind) {
            // The remainder is at most 0xFFFFFFFE, the largest value KelPutUe32 accepts.
            case 0: f.value = rng() % 0xFFFFFFFFu; total += KelPutUe32(&w, static_cast<KelUint32>(f.value)); break;
            case 1: f.value = static_cast<KelInt16>(rng()); total += KelPutSe16(&w, static_cast<KelInt16>(f.value)); break;
            case 2: f.value = static_cast<KelInt8>(rng()); total += KelPutSe8(&w, static_cast<KelInt8>(f.value)); break;
            case 3:
                f.extra = 1 + rng() % 32;
                // The value is cut to its field width, as otherwise the bits read back could not
                // equal the stored value.
                f.value = rng() & KelTblCast[f.extra];
                total += KelPutBits(&w, static_cast<KelUint32>(f.value), f.extra);
                break;
            case 4:
                // Ranges 2 to 6 take the unsigned code path, where values up to 255 are accepted;
                // range 1 would allow only 0 and 1.
                f.extra = 2 + rng() % 5;
                f.value = rng() % 256;
                total += KelPutTe8(&w, f.extra, static_cast<KelUint8>(f.value));
                break;
            default: f.value = rng() % 65536; total += KelPutUe16(&w, static_cast<KelUint16>(f.value)); break;
        }
        fields.push_back(f);
    }
    ASSERT_EQ(total, w.bitPosition);

    KelBitstream r;
    KelBitstreamConstruct(&r, buf.data(), buf.size());
    KelUint read = 0;
    for (const Field &f : fields) {
        KelInt64 got = 0;
        switch (f.kind) {
            case 0: { KelUint32 v; read += KelGetUe32(&r, &v); got = v; break; }
            case 1: { KelInt16 v; read += KelGetSe16(&r, &v); got = v; break; }
            // Written with KelPutSe8 but read with the 32-bit getter: the code depends on the
            // value, not on the width of the type.
            case 2: { KelInt32 v; read += KelGetSe32(&r, &v); got = v; break; }
            case 3: got = KelGetBits(&r, f.extra); read += f.extra; break;
            case 4: { KelUint8 v; read += KelGetTe8(&r, f.extra, &v); got = v; break; }
            default: { KelUint16 v; read += KelGetUe16(&r, &v); got = v; break; }
        }
        ASSERT_EQ(got, f.value) << "kind " << f.kind;
    }
    EXPECT_EQ(read, total);
    EXPECT_EQ(r.bitPosition, w.bitPosition);
}

TEST(KelBitstreamTest, LongestCodeAndTooManyZeros) {
    // 31 zeros, then 1 and 31 ones: code number 2^32 - 2, the largest there is.
    std::vector<KelUint8> longest = {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE};
    KelBitstream bs;
    KelBitstreamConstruct(&bs, longest.data(), longest.size());
    KelUint32 v = 0;
    EXPECT_EQ(KelGetUe32(&bs, &v), 63u);
    EXPECT_EQ(v, 0xFFFFFFFEu);
    KelBitstreamConstruct(&bs, longest.data(), longest.size());
    KelInt32 sv = 0;
    EXPECT_EQ(KelGetSe32(&bs, &sv), 63u);
    // The even code number 4294967294 maps to minus its half. The most negative KelInt32 would
    // need a larger code number, so it cannot occur.
    EXPECT_EQ(sv, -2147483647);
    std::vector<KelUint8> written(12);
    KelBitstreamConstruct(&bs, written.data(), written.size());
    EXPECT_EQ(KelPutUe32(&bs, 0xFFFFFFFEu), 63u);
    // The code fills 63 of the 64 bits, and the unused last bit stays 0, which makes the final
    // byte 0xFE.
    EXPECT_EQ(std::vector<KelUint8>(written.begin(), written.begin() + 8), longest);

    // 32 zeros: no valid code. The stream then reads as exhausted.
    std::vector<KelUint8> zeros = {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
    KelBitstreamConstruct(&bs, zeros.data(), zeros.size());
    // The start value 77 shows that a failed read stores 0 instead of leaving the output alone.
    v = 77;
    EXPECT_EQ(KelGetUe32(&bs, &v), kelBitstreamBadCode);
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(KelAtEnd(&bs));
    EXPECT_FALSE(KelMoreDataCavlc(&bs));
    KelInt8 s8 = 5;
    EXPECT_EQ(KelGetSe8(&bs, &s8), kelBitstreamBadCode);  // still exhausted, still bounded
    EXPECT_EQ(s8, 0);
}

// Exact-size heap buffers: the sanitizer catches any access past them.
TEST(KelBitstreamTest, NeverTouchesBytesPastTheBuffer) {
    std::vector<KelUint8> one = {0xAB};
    KelBitstream bs;
    KelBitstreamConstruct(&bs, one.data(), one.size());
    EXPECT_EQ(KelNextBits(&bs, 32), 0xAB000000u);  // past the data reads as 0
    EXPECT_EQ(KelNext3Bytes(&bs), 0xAB0000u);
    // The two peeks above did not move the position. 0xAB is 10101011, so skipping five bits
    // leaves 011, the code for 2.
    KelSkipBits(&bs, 5);
    KelUint8 v;
    EXPECT_EQ(KelGetUe8(&bs, &v), 3u);  // 011 at the end of the data
    EXPECT_EQ(v, 2);
    // Only zeros past the end: rejected, not read on forever.
    EXPECT_EQ(KelGetUe8(&bs, &v), kelBitstreamBadCode);
    KelSkipBytes(&bs, 1000);
    EXPECT_EQ(KelGetBits(&bs, 32), 0u);

    std::vector<KelUint8> two(2, 0xFF);
    KelBitstreamConstruct(&bs, two.data(), two.size());
    KelPutBits(&bs, 0x1234, 16);
    KelPutUe32(&bs, 1000);  // wholly past the end: dropped
    EXPECT_EQ(two, (std::vector<KelUint8>{0x12, 0x34}));
    KelBitstreamConstruct(&bs, two.data(), two.size());
    KelSkipBits(&bs, 12);
    // Only four bits remain after position 12, so they replace the low half of 0x34 and the other
    // four bits are lost without an error.
    KelPutBits(&bs, 0xFF, 8);  // half lands, half is dropped
    EXPECT_EQ(two, (std::vector<KelUint8>{0x12, 0x3F}));
}

TEST(KelBitstreamTest, TrailingAndAlignBits) {
    std::vector<KelUint8> buf(8, 0xFF);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    KelPutBits(&bs, 0x1F, 5);
    EXPECT_EQ(KelPutTrailingBits(&bs), 3u);
    EXPECT_EQ(buf[0], 0xFC);  // 11111 100
    // Trailing bits are a 1 and then zeros up to the byte boundary. On a boundary that makes a
    // whole byte, 0x80, whereas alignment below adds nothing when already aligned.
    EXPECT_EQ(KelPutTrailingBits(&bs), 8u);
    EXPECT_EQ(buf[1], 0x80);
    EXPECT_EQ(KelPutAlignBits(&bs, 8, true), 0u);
    KelPutOneBit(&bs, 0, 1);
    EXPECT_EQ(KelPutAlignBits(&bs, 8, true), 7u);
    EXPECT_EQ(buf[2], 0x7F);

    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    KelSkipBits(&bs, 5);
    EXPECT_EQ(KelGetTrailingBits(&bs), 3u);
    EXPECT_EQ(KelGetTrailingBits(&bs), 8u);
    KelSkipBits(&bs, 1);
    // The position is 5 + 3 + 8 + 1 = 17, and the next multiple of 16 is 32, which is 15 bits
    // away.
    EXPECT_EQ(KelGetAlignBits(&bs, 16), 15u);
    EXPECT_EQ(bs.byteIndex, 4u);
    EXPECT_EQ(bs.bitInByte, 0u);

    KelBitstreamReset(&bs);
    // After a reset the stream counts as exhausted even though its position is 0 and its size is
    // kept.
    EXPECT_TRUE(KelAtEnd(&bs));
    EXPECT_EQ(bs.bitPosition, 0u);
    EXPECT_EQ(bs.size, buf.size());
}

TEST(KelBitstreamTest, MoreData) {
    struct Case {
        std::vector<KelUint8> data;
        KelSizeT position;
        bool more;
    };
    const Case cases[] = {
        {{0x80}, 0, false},        // only the stop bit
        {{0x80, 0x00}, 0, true},   // a further byte before the end
        {{0x40}, 0, true},         // next bit 0
        {{0xC0}, 0, true},         // 1 then more than zeros
        {{0x5C}, 5, false},        // ...|100 at bit 5
        {{0x5A}, 5, true},         // ...|010
        {{0x80}, 8, false},        // at the end
    };
    // There is no more data when what remains is a 1 followed only by zeros within the last byte.
    // 0x5C is 01011100, so 100 remains from bit 5; 0x5A leaves 010, which starts with a 0 and
    // counts as data.
    for (const Case &c : cases) {
        std::vector<KelUint8> d = c.data;
        KelBitstream bs;
        KelBitstreamConstruct(&bs, d.data(), d.size());
        KelSkipBits(&bs, c.position);
        EXPECT_EQ(KelMoreDataCavlc(&bs), c.more) << int(c.data[0]) << "@" << c.position;
    }
    std::vector<KelUint8> d(6);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, d.data(), d.size());
    KelSkipBytes(&bs, 2);
    EXPECT_TRUE(KelMoreThan3BytesLeft(&bs));
    EXPECT_FALSE(KelMoreThan4BytesLeft(&bs));
    KelSkipBytes(&bs, 4);
    EXPECT_FALSE(KelMoreThan2BytesLeft(&bs));  // no unsigned wrap-around
}

TEST(KelBitstreamTest, ProgrammingErrors) {
    std::vector<KelUint8> buf(8);
    KelBitstream bs;
    KelBitstreamConstruct(&bs, buf.data(), buf.size());
    // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
    // so the stream here stays unchanged between checks. The assertions must be compiled in for
    // these to pass.
    EXPECT_DEATH(KelPutBits(&bs, 0, 33), "size <= KEL_CODEC_MAX_BITS");
    EXPECT_DEATH(KelPutOneBit(&bs, 0, 2), "size <= 1");
    EXPECT_DEATH(KelPutAlignBits(&bs, 33, false), "align <= KEL_CODEC_MAX_BITS");
    // The code stores value + 1, which would overflow 32 bits for this value.
    EXPECT_DEATH(KelPutUe32(&bs, 0xFFFFFFFFu), "val < 0xFFFFFFFF");
    EXPECT_DEATH(KelPutTe8(&bs, 1, 2), "val <= 1");
}

}  // namespace
