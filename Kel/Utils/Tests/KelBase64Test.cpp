#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Utils/KelBase64.h"

namespace {

// RFC 4648 section 10 vectors, plus bytes that use every high bit pattern.
TEST(KelBase64Test, EncodeAndDecodeVectors) {
    struct Case {
        std::string bytes;
        const char *text;
    };
    const Case cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF\x00", 4), "+/+/AA=="},
    };
    for (const Case &c : cases) {
        char text[32];
        char *end = KelBase64Encode(c.bytes.data(), c.bytes.size(), text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(end, text + std::string(c.text).size());

        std::vector<char> out(c.bytes.size() + 3, '#');
        KelSizeT count = 99;
        ASSERT_TRUE(KelBase64Decode(c.text, out.data(), &count)) << c.text;
        EXPECT_EQ(count, c.bytes.size());
        EXPECT_EQ(std::string(out.data(), count), c.bytes);
    }
    char out[4];
    EXPECT_TRUE(KelBase64Decode("Zm8=", out, nullptr));  // the count is optional
}

TEST(KelBase64Test, DecodeRejectsMalformedText) {
    const char *bad[] = {
        "Zm9",       // group cut short by the end
        "Z",         //
        "Zm9vY",     // a second group cut short
        "=m9v",      // "=" in the first place
        "Z=9v",      // "=" in the second place
        "Zm=v",      // third-place "=" without a fourth
        "Zg==Zm9v",  // text after a padded group
        "Zm8=A",     //
        "Zg===",     //
        "Zm9v\n",    // line breaks are not part of the alphabet
        "Zm 9v",     //
        "Zm9-",      // URL-safe alphabet is a different alphabet
        "Zm9\x80",   //
    };
    for (const char *text : bad) {
        char out[16];
        KelSizeT count = 99;
        EXPECT_FALSE(KelBase64Decode(text, out, &count)) << text;
        EXPECT_EQ(count, 99u) << text;  // untouched on failure
    }
}

}  // namespace
