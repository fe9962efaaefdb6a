/*
 * Tests the string record and a small tokenizer. Most string tests use a fixture whose allocator
 * counts calls and live blocks, can fail on demand and can limit the block size, so contents,
 * capacities and ownership are checked together. Results pass through one helper that verifies the
 * record's invariants before returning the text. Strings are destructed by hand, and tables of
 * cases drive most tests, with std::string as the model where a string is replaced by part of
 * itself. The tokenizer test stands apart and needs no allocator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelString.h"

namespace {

// Takes the stored length instead of stopping at the first zero byte, so embedded zeros survive.
std::string Str(const KelString &s) { return std::string(KelStringGetCStr(&s), s.length); }

// Checks the record's invariants and returns its contents.
std::string Checked(const KelString &s) {
    // A record has two valid shapes. With a block of its own, capacity leaves out the terminator,
    // which must stand at text[length]. Otherwise text is null or the shared empty string, and
    // length and capacity are both 0.
    if (s.text && s.text != kelStringEmptyStr_) {
        EXPECT_LE(s.length, s.capacity);
        EXPECT_EQ(s.text[s.length], '\0');
    } else {
        EXPECT_EQ(s.length, 0u);
        EXPECT_EQ(s.capacity, 0u);
    }
    // Strings without a block share this one character, so a stray write to it would corrupt them
    // together.
    EXPECT_EQ(kelStringEmptyStr_[0], '\0');
    return Str(s);
}

class KelStringTest : public ::testing::Test {
  protected:
    // Must be declared before a, which is initialized from it. gtest builds a new fixture for each
    // test, so call counts start from zero.
    KelTestAllocator alloc;
    KelAllocator *a = alloc.Get();

    // A string holding text with the given capacity (>= its length).
    KelString Make(const char *text, KelSizeT capacity = 0) {
        // The caller has to destruct the result. A capacity other than 0 should be at least twice
        // the text's length: Reserve takes the larger of the request and double the old capacity,
        // so "abc" with 5 would get 6 and fail the check.
        KelString s;
        EXPECT_TRUE(KelStringConstructCStr(&s, text, a));
        if (capacity > s.length) {
            EXPECT_TRUE(KelStringReserve(&s, capacity));
            EXPECT_EQ(s.capacity, capacity);
        }
        return s;
    }
};

TEST_F(KelStringTest, GrowthRuleAndExactCapacities) {
    // A startCapacity of 0 leaves the block as large as the text, capacity is the value expected
    // after op, and a null result means that just the invariants and the capacity are checked.
    struct Case {
        const char *what;
        std::function<void(KelString *)> op;
        const char *start;
        KelSizeT startCapacity;
        KelSizeT capacity;
        const char *result;
    };
    const std::string ten = "0123456789";
    const std::string twentyFive(25, 'x');
    // Growth takes the larger of the needed length and twice the old capacity. One character on a
    // full 10 needs 11 and gets 20, but 25 more need 35 and get just that. Assigning shorter text
    // keeps the block. A formatted insert in the middle builds a new block of exact size instead,
    // so "aXbc" ends with 4 although 10 were there.
    const Case cases[] = {
        {"append 1 to full 10", [](KelString *s) { KelStringAppendChar(s, 'a'); }, "0123456789", 0, 20,
         "0123456789a"},
        {"append 25 to full 10", [&](KelString *s) { KelStringAppendCStr(s, twentyFive.c_str()); }, "0123456789", 0,
         35, nullptr},
        {"append within capacity", [](KelString *s) { KelStringAppendCStr(s, "de"); }, "abc", 8, 8, "abcde"},
        {"append n copies", [](KelString *s) { KelStringAppendN(s, 4, 'z'); }, "abc", 0, 7, "abczzzz"},
        {"assign char reallocates to 1", [](KelString *s) { KelStringAssignChar(s, 'q'); }, "", 0, 1, "q"},
        {"assign empty keeps block", [](KelString *s) { KelStringAssignCStr(s, ""); }, "abc", 0, 3, ""},
        {"insert grows", [](KelString *s) { KelStringInsertCStr(s, 1, "XY"); }, "abc", 0, 6, "aXYbc"},
        {"reserve 0 shrinks to fit", [](KelString *s) { KelStringReserve(s, 0); }, "abc", 20, 3, "abc"},
        {"reserve 5 doubles", [](KelString *s) { KelStringReserve(s, 5); }, "abc", 0, 6, "abc"},
        {"reserve beyond double", [](KelString *s) { KelStringReserve(s, 9); }, "abc", 0, 9, "abc"},
        {"resize longer", [](KelString *s) { char f = '-'; KelStringResize(s, 6, &f); }, "abc", 0, 6, "abc---"},
        {"resize shorter in place", [](KelString *s) { char f = '-'; KelStringResize(s, 1, &f); }, "abc", 0, 3, "a"},
        {"formatted assign that fits", [](KelString *s) { KelStringAssignFormatted(s, "%d", 42); }, "abcdef", 0, 6,
         "42"},
        {"formatted append grows", [](KelString *s) { KelStringAppendFormatted(s, "%s", "defgh"); }, "abc", 0, 8,
         "abcdefgh"},
        {"formatted insert in the middle, exact", [](KelString *s) { KelStringInsertFormatted(s, 1, "%c", 'X'); },
         "abc", 10, 4, "aXbc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KelString s = Make(c.start, c.startCapacity);
        c.op(&s);
        std::string got = Checked(s);
        if (c.result) {
            EXPECT_EQ(got, c.result);
        }
        EXPECT_EQ(s.capacity, c.capacity);
        KelStringDestruct(&s);
    }
}

// Whichever way an empty string comes about, by default, from empty text, by formatting or by
// copying, it must cost no allocation.
TEST_F(KelStringTest, EmptyStringsNeverAllocate) {
    KelString s[4];
    KelStringConstructDefault(&s[0], a);
    KelStringConstructCStr(&s[1], "", a);
    KelStringConstructFormatted(&s[2], a, "%s", "");
    KelStringConstructCopy(&s[3], &s[1]);
    KelStringAppendCStr(&s[0], "");
    KelStringAssignFormatted(&s[1], "%s", "");
    EXPECT_EQ(alloc.AllocationCalls(), 0u);
    for (KelString &x : s) {
        EXPECT_EQ(Checked(x), "");
        KelStringDestruct(&x);
        // Destruct also clears the allocator.
        EXPECT_EQ(x.allocator, nullptr);
    }

    // Reserve(0) on an empty string that owns a block frees it.
    KelString t = Make("abc");
    // Assigning empty text keeps the block of capacity 3, so the string is empty but still owns
    // memory. That sets it apart from the strings above.
    KelStringAssignCStr(&t, "");
    ASSERT_TRUE(KelStringReserve(&t, 0));
    EXPECT_EQ(t.text, nullptr);
    EXPECT_EQ(t.capacity, 0u);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
    KelStringDestruct(&t);
}

TEST_F(KelStringTest, FormattedAppendWritesIntoSpareCapacityOnce) {
    KelString s = Make("n=", 32);
    // The text needs 5 of the 32 characters reserved, so formatting can go straight into the block
    // and the call count must not move.
    size_t calls = alloc.AllocationCalls();
    ASSERT_TRUE(KelStringAppendFormatted(&s, "%d/%s", 7, "x"));
    EXPECT_EQ(alloc.AllocationCalls(), calls);
    EXPECT_EQ(Checked(s), "n=7/x");

    // Replacing a middle range measures and rebuilds.
    ASSERT_TRUE(KelStringReplaceFormatted(&s, 2, 1, "%05d", 12));
    EXPECT_EQ(Checked(s), "n=00012/x");
    // An empty formatted result in the middle closes the gap.
    ASSERT_TRUE(KelStringReplaceFormatted(&s, 2, 5, "%s", ""));
    EXPECT_EQ(Checked(s), "n=/x");
    // Formatted replacement at the end.
    ASSERT_TRUE(KelStringReplaceFormatted(&s, 2, 99, "[%x]", 255u));
    EXPECT_EQ(Checked(s), "n=[ff]");
    // The length is 6, so 6 would be the last valid position and 7 is refused.
    EXPECT_EQ(KelStringInsertFormatted(&s, 7, "%d", 1), nullptr);
    KelStringDestruct(&s);

    KelString c;
    ASSERT_TRUE(KelStringConstructFormatted(&c, a, "%s-%u", "id", 300u));
    EXPECT_EQ(Checked(c), "id-300");
    // A formatted constructor measures first and allocates for exactly the six characters.
    EXPECT_EQ(c.capacity, 6u);
    KelStringDestruct(&c);
}

// Each operation runs twice, each time needing more room than it can get, and must report failure
// with the old text, block and capacity intact.
TEST_F(KelStringTest, FailuresLeaveTheStringUnchanged) {
    struct Case {
        const char *what;
        const char *start;
        KelSizeT capacity;  // 0: exactly the text
        std::function<bool(KelString *)> op;
    };
    // Its 20 characters exceed the spare capacity given to the cases that read from it. It is
    // built before a failure mode is switched on.
    KelString other = Make("0123456789abcdefghij");
    const Case cases[] = {
        {"append", "hello", 0, [](KelString *s) { return KelStringAppendCStr(s, "0123456789") != nullptr; }},
        {"append self", "hello", 0, [](KelString *s) { return KelStringAppend(s, s) != nullptr; }},
        {"assign", "hello", 12, [&](KelString *s) { return KelStringAssign(s, &other) != nullptr; }},
        {"assign char to empty", "", 0, [](KelString *s) { return KelStringAssignChar(s, 'x') != nullptr; }},
        {"insert", "hello", 0, [](KelString *s) { return KelStringInsertCStr(s, 1, "0123456789") != nullptr; }},
        {"insert one", "hello", 0,
         [](KelString *s) { char c = 'x'; return KelStringInsert(s, s->text, &c) != nullptr; }},
        {"replace", "hello", 0,
         [&](KelString *s) { return KelStringReplaceSubstring(s, 0, 1, &other, 2, 30) != nullptr; }},
        {"append n", "hello", 0, [](KelString *s) { return KelStringAppendN(s, 40, 'x') != nullptr; }},
        {"resize", "hello", 0, [](KelString *s) { char f = 'x'; return KelStringResize(s, 40, &f); }},
        {"reserve", "hello", 0, [](KelString *s) { return KelStringReserve(s, 40); }},
        {"formatted append past spare capacity", "hello", 12,
         [](KelString *s) { return KelStringAppendFormatted(s, "%040d", 1) != nullptr; }},
        {"formatted assign", "hello", 12,
         [](KelString *s) { return KelStringAssignFormatted(s, "%040d", 1) != nullptr; }},
        {"formatted replace at the end", "hello", 12,
         [](KelString *s) { return KelStringReplaceFormatted(s, 2, 9, "%040d", 1) != nullptr; }},
        {"formatted insert", "hello", 12,
         [](KelString *s) { return KelStringInsertFormatted(s, 0, "%040d", 1) != nullptr; }},
        {"formatted construct", "", 0,
         [&](KelString *s) { return KelStringConstructFormatted(s, a, "%040d", 1) != nullptr; }},
        {"copy construct", "", 0, [&](KelString *s) { return KelStringConstructCopy(s, &other) != nullptr; }},
    };
    // The two modes fail at different points. In the first the allocator is asked and returns
    // nothing; in the second the size is refused beforehand, so no request is made.
    enum Mode { failAllocation, tooLargeForMaxSize };
    for (Mode mode : {failAllocation, tooLargeForMaxSize}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == failAllocation ? " / failing allocation" : " / maxSize"));
            KelString s = Make(c.start, c.capacity);
            // A plain copy of the record, kept to compare the pointer as well as the text. It
            // refers to the same block as s and must not be destructed.
            KelString before = s;
            size_t calls = alloc.AllocationCalls();
            if (mode == failAllocation) {
                alloc.FailNth(1, true);
            } else {
                alloc.SetMaxSize(1);  // no block with room for a character fits
            }
            EXPECT_FALSE(c.op(&s));
            // One request in the failing mode also means that no operation tries again with a
            // smaller size.
            EXPECT_EQ(alloc.AllocationCalls(), calls + (mode == failAllocation ? 1 : 0));
            // The constructor cases are recognized by the start of their names, so renaming one
            // changes which checks it gets. They construct over s, which is harmless because s
            // starts empty in them and owns no block.
            if (std::strncmp(c.what, "formatted construct", 19) != 0 && std::strncmp(c.what, "copy", 4) != 0) {
                EXPECT_EQ(s.text, before.text);
                EXPECT_EQ(s.length, before.length);
                EXPECT_EQ(s.capacity, before.capacity);
                EXPECT_EQ(Checked(s), c.start);
            } else {
                EXPECT_EQ(s.text, nullptr);  // a failed constructor holds nothing
            }
            // Both limits have to be lifted before the next round, since Make allocates.
            alloc.FailNone();
            alloc.SetMaxSize(kelSizeTMax);
            KelStringDestruct(&s);
        }
    }
    KelStringDestruct(&other);
}

TEST_F(KelStringTest, MaxSizeBoundsTheBlock) {
    struct Case {
        KelSizeT maxSize;
        KelSizeT n;
        bool ok;
    };
    // The block holds the terminator too, so n + 1 bytes must fit.
    for (Case c : {Case{10, 9, true}, Case{10, 10, false}, Case{0, 1, false}}) {
        alloc.SetMaxSize(c.maxSize);
        std::string text(c.n, 'a');
        KelString s;
        EXPECT_EQ(KelStringConstructCStrLen(&s, text.data(), c.n, a) != nullptr, c.ok) << c.maxSize << " " << c.n;
        KelStringDestruct(&s);
    }
    // Of the three cases just the first reached the allocator; the other two were refused by size
    // alone.
    EXPECT_EQ(alloc.AllocationCalls(), 1u);

    // Doubling is cut to what the allocator hands out.
    alloc.SetMaxSize(16);
    // The full 10 would double to 20, which needs 21 bytes. With a limit of 16 the block becomes
    // 16 bytes and the capacity 15, still enough for the 11 characters.
    KelString s = Make("0123456789");
    ASSERT_TRUE(KelStringAppendChar(&s, 'x'));
    EXPECT_EQ(s.capacity, 15u);
    EXPECT_EQ(alloc.SizeOf(s.text), 16u);
    KelStringDestruct(&s);

    // A length that would overflow is refused.
    alloc.SetMaxSize(kelSizeTMax);
    KelString t = Make("ab");
    // The sum of 2 and kelSizeTMax - 1 is one more than the type can hold. Computed without a
    // check, it would wrap to a tiny size.
    EXPECT_EQ(KelStringAppendN(&t, kelSizeTMax - 1, 'x'), nullptr);
    EXPECT_EQ(Checked(t), "ab");
    KelStringDestruct(&t);
}

// The string adopts a block the caller allocated. The length must leave a byte for the terminator,
// so 7 of 8 is accepted and 8 is refused.
TEST_F(KelStringTest, ExternalBuffer) {
    struct Case {
        KelSizeT length;
        bool ok;
    };
    constexpr KelSizeT bufferSize = 8;
    for (Case c : {Case{bufferSize - 1, true}, Case{bufferSize, false}, Case{0, true}}) {
        SCOPED_TRACE(c.length);
        char *buffer = static_cast<char *>(KelAllocatorAllocate(a, bufferSize));
        // The buffer holds no terminator, so one found by Checked was written by the constructor.
        std::memset(buffer, 'b', bufferSize);
        KelString s;
        KelString *r = KelStringConstructWithExternalBuffer(&s, buffer, c.length, bufferSize, a);
        ASSERT_EQ(r != nullptr, c.ok);
        if (!c.ok) {
            // Nothing written, nothing adopted.
            EXPECT_EQ(std::string(buffer, bufferSize), std::string(bufferSize, 'b'));
            // After a refusal the block still belongs to the caller; after a success the string
            // returns it.
            KelAllocatorDeallocate(a, buffer, bufferSize);
            continue;
        }
        EXPECT_EQ(s.capacity, bufferSize - 1);
        EXPECT_EQ(Checked(s), std::string(c.length, 'b'));
        // Fill exactly up to the block, then grow out of it: the test
        // allocator checks the adopted block comes back with bufferSize.
        ASSERT_TRUE(KelStringAppendN(&s, bufferSize - 1 - c.length, 'c'));
        EXPECT_EQ(s.text, buffer);
        // The eighth character does not fit, so the text moves to a new block and the adopted one
        // is given back.
        ASSERT_TRUE(KelStringAppendChar(&s, 'd'));
        EXPECT_NE(s.text, buffer);
        EXPECT_EQ(Checked(s).size(), bufferSize);
        KelStringDestruct(&s);
    }

    // A one-byte block is owned even though its capacity is 0.
    char *one = static_cast<char *>(KelAllocatorAllocate(a, 1));
    // Shows that ownership cannot be read off the capacity: a release that skipped capacity 0
    // would leave this byte behind, and the live count would catch it.
    KelString s;
    ASSERT_TRUE(KelStringConstructWithExternalBuffer(&s, one, 0, 1, a));
    EXPECT_EQ(s.capacity, 0u);
    KelStringDestruct(&s);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

TEST_F(KelStringTest, ReplaceFromItsOwnText) {
    // Every replacement of a range by another range of the same string, in
    // place (spare capacity) and reallocating, against std::string.
    const std::string base = "0123456789";
    const KelSizeT n = base.size();
    for (KelSizeT capacity : {KelSizeT{0}, KelSizeT{32}}) {
        // There are 66 ranges to replace and 66 to copy from, so with two capacities 8712
        // combinations run. The hard ones move the source while it is still needed: replacing "0"
        // by "567" shifts the tail by two, and the source lies in that tail.
        for (KelSizeT pos = 0; pos <= n; ++pos) {
            for (KelSizeT count = 0; pos + count <= n; ++count) {
                for (KelSizeT src = 0; src <= n; ++src) {
                    for (KelSizeT m = 0; src + m <= n; ++m) {
                        KelString s = Make(base.c_str(), capacity);
                        std::string expected = base;
                        // The model copies its piece from base, so its own result does not depend
                        // on overlapping ranges.
                        expected.replace(pos, count, base.substr(src, m));
                        // The source points into the string's own block, so it must be read before
                        // that block is overwritten or freed.
                        ASSERT_TRUE(KelStringReplaceCStrLen(&s, pos, count, s.text + src, m));
                        ASSERT_EQ(Checked(s), expected) << capacity << " " << pos << " " << count << " " << src
                                                        << " " << m;
                        KelStringDestruct(&s);
                    }
                }
            }
        }
    }
}

TEST_F(KelStringTest, PositionsAndIterators) {
    // The text has 11 characters: position 11, the end, would be valid, while 12 is refused. A
    // count that is too large is simply cut, as the 100 below shows.
    KelString s = Make("hello world");
    KelString t;
    EXPECT_EQ(KelStringConstructSubstring(&t, &s, 12, 1, a), nullptr);
    ASSERT_TRUE(KelStringConstructSubstring(&t, &s, 6, 100, a));
    EXPECT_EQ(Checked(t), "world");

    EXPECT_EQ(KelStringInsertCStr(&s, 12, "x"), nullptr);
    EXPECT_EQ(KelStringReplaceCStr(&s, 12, 0, "x"), nullptr);
    // The position is checked even when nothing would be erased.
    EXPECT_EQ(KelStringEraseSubstring(&s, 12, 0), nullptr);
    EXPECT_EQ(KelStringAppendSubstring(&s, &t, 6, 1), nullptr);
    EXPECT_EQ(Checked(s), "hello world");

    char c = '!';
    // The returned iterator points into the new block; one taken before the call would be stale.
    char *it = KelStringInsert(&s, s.text + 5, &c);  // reallocates
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(*it, '!');
    EXPECT_EQ(Checked(s), "hello! world");
    // Erase returns the place of the character that followed the erased one, here the space.
    it = KelStringErase(&s, it);
    EXPECT_EQ(*it, ' ');
    it = KelStringEraseRange(&s, s.text, s.text + 6);
    EXPECT_EQ(it, s.text);
    EXPECT_EQ(Checked(s), "world");
    const char more[] = "ly";
    ASSERT_TRUE(KelStringInsertRange(&s, s.text + 5, more, more + 2));
    // After the insert the text is "worldly"; its first character is replaced by the "l" of more.
    ASSERT_TRUE(KelStringReplaceRange(&s, s.text, s.text + 1, more, more + 1));
    EXPECT_EQ(Checked(s), "lorldly");
    ASSERT_TRUE(KelStringEraseSubstring(&s, 3, 100));
    EXPECT_EQ(Checked(s), "lor");

    ASSERT_TRUE(KelStringAssign(&s, &s));
    ASSERT_TRUE(KelStringAppend(&s, &s));
    EXPECT_EQ(Checked(s), "lorlor");
    // Source and target are the same string, so the piece "or" has to survive being moved to the
    // front.
    ASSERT_TRUE(KelStringAssignSubstring(&s, &s, 1, 2));
    EXPECT_EQ(Checked(s), "or");

    // Room is reserved first because the bytes are written past the length directly into the
    // block. ReleaseBuffer then takes the number of characters added, not the new total: 2 plus 3
    // gives "orbit", and the terminator is set again.
    KelStringReserve(&s, 10);
    std::memcpy(s.text + s.length, "bit", 3);
    KelStringReleaseBuffer(&s, 3);
    EXPECT_EQ(Checked(s), "orbit");

    ASSERT_TRUE(KelStringSwap(&s, &t));
    EXPECT_EQ(Str(s), "world");
    EXPECT_EQ(Str(t), "orbit");
    KelStringDestruct(&s);
    KelStringDestruct(&t);
}

TEST_F(KelStringTest, CompareAndEqual) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // Bytes compare as unsigned, so "\x80" sorts after "a", and a zero byte inside the text does
    // not end the comparison.
    const Case cases[] = {
        {"ab", "abc", -1}, {"abd", "abc", 1}, {"abc", "abc", 0}, {"", "", 0},
        {"", "a", -1},     {"\x80", "a", 1},  {std::string("a\0b", 3), std::string("a\0c", 3), -1},
    };
    for (const Case &c : cases) {
        KelString x, y;
        KelStringConstructCStrLen(&x, c.a.data(), c.a.size(), a);
        KelStringConstructCStrLen(&y, c.b.data(), c.b.size(), a);
        // Just the sign is compared, as the size of the result is not what this table is about.
        auto sign = [](int v) { return (v > 0) - (v < 0); };
        EXPECT_EQ(sign(KelStringCompare(&x, &y)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(KelStringCompareCStrLen(&x, c.b.data(), c.b.size())), c.sign);
        EXPECT_EQ(KelStringEqual(&x, &y), c.sign == 0);
        EXPECT_EQ(KelStringEqualCStrLen(&x, c.b.data(), c.b.size()), c.sign == 0);
        // The trait has to agree with Compare, so that ordering through it gives the same
        // sequence.
        EXPECT_EQ(KelElementTraits<KelString>::Less(&x, &y), c.sign < 0);
        KelStringDestruct(&x);
        KelStringDestruct(&y);
    }
    KelString x = Make("abc");
    EXPECT_EQ(KelStringCompareCStr(&x, "ab"), 1);  // the length difference
    EXPECT_TRUE(KelStringEqualCStr(&x, "abc"));
    KelStringDestruct(&x);
}

TEST_F(KelStringTest, Find) {
    KelString s = Make("a,b;;c");
    KelString empty;
    KelStringConstructDefault(&empty, a);
    // The set is a list of single characters, not a substring: either one matches.
    KelString set = Make(";,");
    const KelSizeT npos = kelStringNpos;
    struct Case {
        KelSizeT got, expected;
    };
    // The calls run while the table is built, so the strings must exist by then. In "a,b;;c" the
    // separators are at 1, 3 and 4. A forward search starts at the given position; a backward
    // search includes it, so ';' is found at 3 from 3 but not from 2. A start past the end is cut
    // to the last character.
    const Case cases[] = {
        {KelStringFindFirstOf(&s, 0, &set), 1},
        {KelStringFindFirstOf(&s, 2, &set), 3},
        {KelStringFindFirstOfChar(&s, 0, 'c'), 5},
        {KelStringFindFirstOfChar(&s, 6, 'c'), npos},
        {KelStringFindFirstOfCStr(&s, 0, "xyz", 3), npos},
        {KelStringFindFirstNotOf(&s, 3, &set), 5},
        {KelStringFindFirstNotOfCStr(&s, 0, "a,b;", 4), 5},
        {KelStringFindFirstNotOfChar(&s, 0, 'a'), 1},
        {KelStringFindFirstNotOfCStr(&s, 0, "abc;,", 5), npos},
        {KelStringFindLastOfChar(&s, npos, ';'), 4},
        {KelStringFindLastOfChar(&s, 3, ';'), 3},
        {KelStringFindLastOfChar(&s, 2, ';'), npos},
        {KelStringFindLastOfCStr(&s, 100, "a", 1), 0},
        {KelStringFindLastOfChar(&empty, npos, 'a'), npos},
        {KelStringFindFirstOfChar(&empty, 0, 'a'), npos},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
    }
    KelStringDestruct(&s);
    KelStringDestruct(&set);
}

TEST_F(KelStringTest, Hash) {
    struct Case {
        std::string text;
        KelUint hash;
    };
    // The hash starts at 0 and for each character multiplies by 33 and adds it: "abc" gives 97,
    // then 3299, then 108966. Characters count as signed, so "\x80" adds -128 and "\xff" adds -1.
    const Case cases[] = {
        {"", 0},
        {"abc", 108966},
        {"\x80", static_cast<KelUint>(-128)},
        {"a\xff", 97u * 33u - 1u},
        {std::string(20, 'z'), [] {
             // Twenty characters overflow the type, so the expected value is computed with the
             // same unsigned wraparound.
             KelUint h = 0;
             for (int i = 0; i < 20; ++i) h = h * 33u + 'z';
             return h;
         }()},
    };
    for (const Case &c : cases) {
        KelString s;
        KelStringConstructCStrLen(&s, c.text.data(), c.text.size(), a);
        EXPECT_EQ(KelStringHash(&s), c.hash) << c.text;
        KelStringDestruct(&s);
    }
}

TEST(KelSimpleLexerTest, Tokens) {
    struct Case {
        const char *text;
        const char *delimiters;
        // Without skipLeading an empty piece between or after delimiters is a token, so "" yields
        // one empty token; with it "" yields none. With escapes a backslash is dropped and the
        // next character is taken literally, so "\\," does not split; a lone one at the end just
        // disappears.
        bool skipLeading, escapes;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"a,,b", ",", false, false, {"a", "", "b"}},
        {"a,,b", ",", true, false, {"a", "b"}},
        {"a,", ",", false, false, {"a", ""}},
        {"a,", ",", true, false, {"a"}},
        {",,", ",", true, false, {}},
        {"", ",", false, false, {""}},
        {"", ",", true, false, {}},
        {"a\\,b,c", ",", false, true, {"a,b", "c"}},
        {"a\\,b,c", ",", false, false, {"a\\", "b", "c"}},
        {"a\\\\,b\\", ",", false, true, {"a\\", "b"}},
        {" x_y$z", "_$ ", true, false, {"x", "y", "z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The lexer takes a writable pointer, and c.text is a literal that must not be changed, so
        // each case works on its own copy.
        std::string text = c.text;
        KelSimpleLexer lexer;
        KelSimpleLexerConstruct(&lexer, text.data());
        std::vector<std::string> got;
        while (char *token = KelSimpleLexerGetToken(&lexer, c.delimiters, c.skipLeading, c.escapes)) {
            got.push_back(token);
            // Stops a lexer that never reports the end from looping forever.
            ASSERT_LE(got.size(), 10u);
        }
        EXPECT_EQ(got, c.tokens);
        // Once the end has been reached, further calls must keep returning null.
        EXPECT_EQ(KelSimpleLexerGetToken(&lexer, c.delimiters, c.skipLeading, c.escapes), nullptr);
        KelSimpleLexerDestruct(&lexer);
    }
}

}  // namespace
