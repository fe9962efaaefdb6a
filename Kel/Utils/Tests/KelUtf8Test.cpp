#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Utils/KelUtf8.h"

namespace {

TEST(KelUtf8Test, EncodeAndDecodeRoundTrip) {
    struct Case {
        std::vector<KelUint16> text;  // without the terminator
        std::string bytes;
    };
    const Case cases[] = {
        {{}, ""},
        {{'A', 'z'}, "Az"},
        {{0x7F, 0x80}, "\x7F\xC2\x80"},
        {{0x7FF, 0x800}, "\xDF\xBF\xE0\xA0\x80"},
        {{0x20AC}, "\xE2\x82\xAC"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD83D, 0xDE00}, "\xED\xA0\xBD\xED\xB8\x80"},  // surrogate halves one by one
    };
    for (const Case &c : cases) {
        std::vector<KelUint16> text16 = c.text;
        text16.push_back(0);
        std::vector<char> bytes(3 * text16.size() + 1, '#');
        EXPECT_EQ(KelUtf8Encode(text16.data(), bytes.data()), c.bytes.size());
        EXPECT_EQ(std::string(bytes.data()), c.bytes);

        std::vector<KelUint16> back(text16.size() + 2, 0xAAAA);
        KelSizeT count = 99;
        ASSERT_TRUE(KelUtf8Decode(c.bytes.c_str(), back.data(), &count)) << c.bytes;
        EXPECT_EQ(count, c.text.size());
        EXPECT_EQ(std::vector<KelUint16>(back.begin(), back.begin() + text16.size()), text16);
    }
}

TEST(KelUtf8Test, DecodeCharRejectsBadSequences) {
    const char *bad[] = {
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong U+007F
        "\xE0\x80\x80",      // overlong NUL in three bytes
        "\xE0\x9F\xBF",      // overlong U+07FF
        "\x80",              // continuation byte without a lead
        "\xBF",              //
        "\xF0\x9F\x98\x80",  // four-byte sequences are not supported
        "\xF8", "\xFF",      //
        "\xC3",              // cut short by the terminator
        "\xE2\x82",          //
        "\xC3\x41",          // not a continuation byte
        "\xE2\x41\xAC",      //
        "\xE2\x82\x41",      //
    };
    for (const char *s : bad) {
        const char *cursor = s;
        KelUint16 c = 0x1234;
        EXPECT_FALSE(KelUtf8DecodeChar(&cursor, &c)) << testing::PrintToString(s);
        EXPECT_EQ(cursor, s);
        EXPECT_EQ(c, 0x1234);
    }
    // A bad sequence after good ones fails the whole text.
    KelUint16 out[8];
    KelSizeT count = 99;
    EXPECT_FALSE(KelUtf8Decode("ab\xC0\x80" "cd", out, &count));
    EXPECT_EQ(count, 99u);

    // Smallest proper forms still decode.
    const char *s = "\xC2\x80\xE0\xA0\x80";
    KelUint16 c;
    ASSERT_TRUE(KelUtf8DecodeChar(&s, &c));
    EXPECT_EQ(c, 0x80);
    ASSERT_TRUE(KelUtf8DecodeChar(&s, &c));
    EXPECT_EQ(c, 0x800);
    EXPECT_EQ(*s, '\0');
}

}  // namespace
