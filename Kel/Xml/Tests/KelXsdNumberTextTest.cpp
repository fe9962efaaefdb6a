// Number texts read into record fields: plain decimal texts take a short way,
// every other text the C library's; both must give what the library gives.
#include <gtest/gtest.h>

#include <string>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Xml/KelXsdBuiltins.h"

namespace {

// Runs every text through the five conversions and holds each result to the library call with the
// same width. KelIntConvXml2C and its 32-bit and 16-bit siblings are held to base 0, the 64-bit
// ones to base 10, so "010" is expected as 8 in the former and 10 in the latter.
TEST(KelXsdNumberTextTest, ConversionsAgreeWithTheLibrary) {
    // Lengths and values sit around the limits: 4294967295 is the largest unsigned 32-bit value,
    // 4294967296 one more, and twenty nines exceed 64 bits.
    const char *texts[] = {"0",    "7",      "42",     "65535", "65536", "123456789", "999999999", "1234567890",
                           "4294967295", "4294967296", "010",   "00",    "0x10",  " 5",  "5 ",   "+5",
                           "-5",   "5x",     "",       "x",      "1e3",   "99999999999999999999"};
    KelTestAllocator alloc;
    for (const char *t : texts) {
        SCOPED_TRACE(std::string("\"") + t + "\"");
        KelString text;
        ASSERT_NE(KelStringConstructCStr(&text, t, alloc.Get()), nullptr);
        // Starting at 1 exposes a conversion that stores nothing for "0".
        KelInt i = 1;
        KelUint u = 1;
        KelUint16 u16 = 1;
        KelInt64 i64 = 1;
        KelUint64 u64 = 1;
        KelIntConvXml2C(&i, &text);
        KelUintConvXml2C(&u, &text);
        KelUint16ConvXml2C(&u16, &text);
        KelInt64ConvXml2C(&i64, &text);
        KelUint64ConvXml2C(&u64, &text);
        EXPECT_EQ(i, KelStrToInt32(t, nullptr, 0));
        EXPECT_EQ(u, KelStrToUint32(t, nullptr, 0));
        // Only the low 16 bits are expected, so "65536" gives 0.
        EXPECT_EQ(u16, static_cast<KelUint16>(KelStrToUint32(t, nullptr, 0) & 0xFFFF));
        EXPECT_EQ(i64, KelStrToInt64(t, nullptr, 10));
        EXPECT_EQ(u64, KelStrToUint64(t, nullptr, 10));
        KelStringDestruct(&text);
    }
}

}  // namespace
