/*
 * Pins down how thin wrappers over C library calls behave at their edges: truncated copies and
 * formatting, conversion from 16-bit text, searching memory, and number parsing that saturates at
 * 32 bits. The tests are independent and mostly table-driven. Buffers are filled with a marker
 * where it matters which bytes a call wrote.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Kel/Utils/KelStdCLib.h"

namespace {

// Both functions return the length the full result would have, so a value not below the buffer
// size means the text was cut. "abcdef" into 4 bytes returns 6 and keeps three characters and the
// terminator.
TEST(KelStdCLibTest, BoundedCopyAndConcatenation) {
    char buf[4];
    EXPECT_EQ(KelStrLCpy(buf, "abcdef", sizeof buf), 6u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(KelStrLCpy(buf, "ab", sizeof buf), 2u);
    EXPECT_STREQ(buf, "ab");
    buf[0] = 'x';
    // With size 0 even the terminator is left out, as the marker shows.
    EXPECT_EQ(KelStrLCpy(buf, "ab", 0), 2u);
    EXPECT_EQ(buf[0], 'x');

    char cat[6] = "ab";
    EXPECT_EQ(KelStrLCat(cat, "cdef", sizeof cat), 6u);
    EXPECT_STREQ(cat, "abcde");
    char full[3] = {'x', 'y', 'z'};  // no terminator inside: left alone
    EXPECT_EQ(KelStrLCat(full, "ab", sizeof full), 5u);
    EXPECT_EQ(std::string(full, 3), "xyz");
}

TEST(KelStdCLibTest, SNPrintfTerminatesAndReturnsTheFullLength) {
    struct Case {
        KelSizeT size;
        const char *text;
    };
    // The full text has 11 characters, so 12 is the smallest size that holds it; 11 loses the last
    // digit.
    for (Case c : {Case{16, "value=12345"}, Case{11, "value=1234"}, Case{12, "value=12345"}, Case{1, ""}}) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(KelSNPrintf(buf, c.size, "%s=%d", "value", 12345), 11);
        EXPECT_STREQ(buf, c.text);
    }
    // A null buffer with size 0 just measures.
    EXPECT_EQ(KelSNPrintf(nullptr, 0, "%05u", 7u), 5);
}

TEST(KelStdCLibDeathTest, SNPrintfFormatterErrorThatCannotBeMeasured) {
    // A lone surrogate has no multibyte form: the formatter fails on every attempt.
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
    char buf[8];
    EXPECT_DEATH(KelSNPrintf(buf, sizeof buf, "%ls", bad), "ret >= 0");
}

TEST(KelStdCLibTest, WideStringConversion) {
    const KelUint16 wide[] = {'a', 0x00E9, 'b', 0x4E2D, 'c', 0};
    struct Case {
        KelSizeT size;
        const char *text;
    };
    // A character without a single-byte form becomes '?', never a stale byte.
    for (Case c : {Case{16, "a?b?c"}, Case{3, "a?"}, Case{1, ""}}) {
        char buf[16];
        // The filler makes a byte that was skipped show up in the comparison.
        std::memset(buf, 'X', sizeof buf);
        EXPECT_EQ(KelStrConstructWStr(buf, wide, c.size), buf);
        EXPECT_STREQ(buf, c.text);
    }
    char untouched = 'X';
    KelStrConstructWStr(&untouched, wide, 0);
    EXPECT_EQ(untouched, 'X');
}

TEST(KelStdCLibTest, MemMem) {
    const char hay[] = "abcabd";
    struct Case {
        const char *needle;
        KelSizeT haystackLength;
        int offset;  // -1: not found
    };
    // "abd" is found at 3 within 6 bytes, but with 5 its last byte lies outside the range. An
    // empty needle matches at the start.
    for (Case c : {Case{"abd", 6, 3}, Case{"", 6, 0}, Case{"abd", 5, -1}, Case{"abcabdx", 6, -1}, Case{"d", 6, 5},
                   Case{"ca", 6, 2}, Case{"x", 0, -1}}) {
        void *r = KelMemMem(hay, c.haystackLength, c.needle, std::strlen(c.needle));
        EXPECT_EQ(r ? static_cast<const char *>(r) - hay : -1, c.offset) << c.needle;
    }
}

TEST(KelStdCLibTest, NumberConversionsSaturateAt32Bits) {
    struct Case {
        const char *text;
        KelUint32 value;
        bool range;
    };
    // "-1" is negated within 32 bits and is no range error, while the magnitude of "-4294967296"
    // does not fit and saturates.
    for (Case c : {Case{"4294967295", 4294967295u, false}, Case{"4294967296", 4294967295u, true},
                   Case{"-1", 4294967295u, false}, Case{"-4294967296", 4294967295u, true},
                   Case{"0x10", 16u, false}, Case{" 12abc", 12u, false}}) {
        // A successful conversion does not clear errno, so an old ERANGE would be mistaken for a
        // new one.
        errno = 0;
        EXPECT_EQ(KelStrToUint32(c.text, nullptr, 0), c.value) << c.text;
        EXPECT_EQ(errno == ERANGE, c.range) << c.text;
    }
    char *end = nullptr;
    EXPECT_EQ(KelStrToInt32("-2147483649", &end, 10), INT32_MIN);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(KelStrToInt32("2147483648", nullptr, 10), INT32_MAX);
    EXPECT_EQ(KelStrToInt32("-42", nullptr, 10), -42);
    EXPECT_EQ(KelStrToInt64("-9000000000", nullptr, 10), -9000000000LL);
    EXPECT_EQ(KelStrToUint64("18446744073709551615", nullptr, 10), UINT64_MAX);
}

TEST(KelStdCLibTest, SmallWrappers) {
    char buf[4];
    EXPECT_EQ(KelMemSet(buf, 0x141, sizeof buf), buf);
    EXPECT_EQ(buf[3], 'A');  // the fill value is cut to 8 bits
    EXPECT_TRUE(KelIsAlnum('z'));
    EXPECT_TRUE(KelIsAlnum('7'));
    EXPECT_FALSE(KelIsAlnum('-'));
    EXPECT_FALSE(KelIsAlnum(static_cast<char>(0xE9)));
    EXPECT_EQ(KelStrCaseCmp("ABC", "abc"), 0);
    EXPECT_STREQ(KelStrRChr("a.b.c", '.'), ".c");
}

}  // namespace
