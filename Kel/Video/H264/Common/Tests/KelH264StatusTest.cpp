/*
 * Checks the text lookups for the general status codes and for the separate SPS status codes, at
 * both ends of each range and just past them.
 */
#include <gtest/gtest.h>

#include "Kel/Video/H264/Common/KelH264Status.h"

TEST(KelH264Status, TextsAndBounds) {
    EXPECT_STREQ(KelH264StatusGetString(KEL_H264_STATUS_Success), "Ok");
    EXPECT_STREQ(KelH264StatusGetString(KEL_H264_STATUS_InvalidSei),
                 "Invalid bitstream for supplemental enhancement information");
    EXPECT_STREQ(KelH264StatusGetString(61), "Resolution in configuration does not match the input picture resolution");
    EXPECT_STREQ(KelH264StatusGetString(60), "Unknown error");
    EXPECT_STREQ(KelH264StatusGetString(62), "Unknown error");
    // The cast gives a value outside the table, which must answer the fallback text like any other
    // unknown code.
    EXPECT_STREQ(KelH264StatusGetString(static_cast<KelH264Status>(-1)), "Unknown error");

    EXPECT_STREQ(KelH264SpsStatusGetString(KEL_H264_SPS_STATUS_Success), "Ok");
    EXPECT_STREQ(KelH264SpsStatusGetString(6), "Scaling matix not supported");
    EXPECT_STREQ(KelH264SpsStatusGetString(12), "General error");
    EXPECT_STREQ(KelH264SpsStatusGetString(13), "Unknown error");
    EXPECT_STREQ(KelH264SpsStatusGetString(static_cast<KelH264SpsStatus>(-1)), "Unknown error");
}

TEST(KelH264Status, EveryCodeHasItsOwnText) {
    // Apart from 60 (whose text is "Unknown error") no two codes share a text.
    for (KelH264Status a = 0; a <= 61; ++a) {
        // Starting at a + 1 compares each pair once and never a code with itself; the streamed a
        // and b name the failing pair.
        for (KelH264Status b = a + 1; b <= 61; ++b) {
            EXPECT_STRNE(KelH264StatusGetString(a), KelH264StatusGetString(b)) << a << " " << b;
        }
    }
}
