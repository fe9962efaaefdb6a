/*
 * Checks a bit set that keeps its bits in a vector of 64-bit words and grows when a bit past the
 * last word is set. The fixture supplies one test allocator, a helper that fills a set, and a
 * helper that reads a set back as a sorted list of bit numbers for comparison. The tests look at
 * the word count as well as the bits, because the two can differ: cleared words stay in the
 * vector. Growth can fail, so calls that may need storage have their results checked.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelBitset.h"

namespace {

class KelBitsetTest : public ::testing::Test {
  protected:
    // A set holding the given bits.
    void Make(KelBitset *set, std::initializer_list<KelSizeT> bits) {
        KelBitsetConstruct(set, alloc.Get());
        for (KelSizeT bit : bits) {
            ASSERT_TRUE(KelBitsetSet(set, bit));
        }
    }
    static std::vector<KelSizeT> Bits(const KelBitset *set) {
        std::vector<KelSizeT> out;
        // The scan runs to the end of the last stored word rather than to the highest expected
        // bit, so a stray bit left in that word shows up in the comparison.
        for (KelSizeT bit = 0; bit < KelVectorSize(&set->items) * 64; ++bit) {
            if (KelBitsetIsSet(set, bit)) {
                out.push_back(bit);
            }
        }
        return out;
    }

    KelTestAllocator alloc;
};

TEST_F(KelBitsetTest, SetGrowsWithZeroWords) {
    KelBitset set;
    Make(&set, {200});
    // Bit 200 lies in word 200 / 64 = 3, so words 0 to 3 must exist.
    EXPECT_EQ(KelVectorSize(&set.items), 4u);
    EXPECT_FALSE(KelBitsetIsSet(&set, 199));
    EXPECT_TRUE(KelBitsetIsSet(&set, 200));
    EXPECT_FALSE(KelBitsetIsSet(&set, 100000));
    // Clearing a bit beyond the storage succeeds without growing, since such a bit already reads
    // as 0.
    EXPECT_TRUE(KelBitsetClear(&set, 1000));
    EXPECT_EQ(KelVectorSize(&set.items), 4u);
    EXPECT_TRUE(KelBitsetClear(&set, 200));
    // Emptiness depends on the bits, not on the word count: four zero words are still stored here.
    EXPECT_TRUE(KelBitsetIsEmpty(&set));
    EXPECT_EQ(KelBitsetClearAll(&set), &set);
    EXPECT_EQ(KelVectorSize(&set.items), 0u);
    EXPECT_EQ(KelVectorCapacity(&set.items), 4u);
    KelBitsetDestruct(&set);
}

TEST_F(KelBitsetTest, SetRange) {
    struct Case {
        KelSizeT first, end;
    };
    // The ranges cover whole words, a crossing from word 0 to word 1, exactly one word, partial
    // words at both ends around full ones, and an empty range.
    for (Case c : {Case{0, 512}, Case{60, 70}, Case{64, 128}, Case{3, 200}, Case{10, 10}}) {
        KelBitset set;
        KelBitsetConstruct(&set, alloc.Get());
        ASSERT_TRUE(KelBitsetSetRange(&set, c.first, c.end));
        std::vector<KelSizeT> expected;
        for (KelSizeT bit = c.first; bit < c.end; ++bit) {
            expected.push_back(bit);
        }
        EXPECT_EQ(Bits(&set), expected) << c.first << ".." << c.end;
        // For the empty range 10..10 this is (10 + 63) / 64 = 1, so room up to the end is expected
        // even when no bit is set.
        EXPECT_GE(KelVectorCapacity(&set.items), (c.end + 63) / 64);
        KelBitsetDestruct(&set);
    }
}

TEST_F(KelBitsetTest, SetOperations) {
    KelBitset a, b, empty;
    Make(&a, {1, 3, 70});
    Make(&b, {3, 4, 300});
    Make(&empty, {});

    EXPECT_TRUE(KelBitsetContains(&a, &empty));
    EXPECT_FALSE(KelBitsetContains(&empty, &a));
    EXPECT_FALSE(KelBitsetContains(&a, &b));

    KelBitset u;
    ASSERT_NE(KelBitsetConstructCopy(&u, &a), nullptr);
    ASSERT_TRUE(KelBitsetSetMultiple(&u, &b));
    EXPECT_EQ(Bits(&u), (std::vector<KelSizeT>{1, 3, 4, 70, 300}));
    EXPECT_TRUE(KelBitsetContains(&u, &a));

    KelBitset i;
    ASSERT_NE(KelBitsetConstructCopy(&i, &u), nullptr);
    EXPECT_TRUE(KelBitsetIntersect(&i, &a));  // words past a's end become 0
    EXPECT_EQ(Bits(&i), (std::vector<KelSizeT>{1, 3, 70}));

    EXPECT_TRUE(KelBitsetClearMultiple(&u, &a));
    EXPECT_EQ(Bits(&u), (std::vector<KelSizeT>{4, 300}));

    // Only words of other that hold a bit make the set grow.
    KelBitset high;
    Make(&high, {5});
    // Bit 1000 makes the set 16 words long and clearing it leaves 15 trailing zero words. Merging
    // into the empty set must therefore create only word 0, which holds bit 5.
    ASSERT_TRUE(KelBitsetSet(&high, 1000));
    ASSERT_TRUE(KelBitsetClear(&high, 1000));
    ASSERT_TRUE(KelBitsetSetMultiple(&empty, &high));
    EXPECT_EQ(KelVectorSize(&empty.items), 1u);

    EXPECT_EQ(KelBitsetAssign(&i, &b), &i);
    EXPECT_EQ(Bits(&i), (std::vector<KelSizeT>{3, 4, 300}));

    for (KelBitset *s : {&a, &b, &empty, &u, &i, &high}) {
        KelBitsetDestruct(s);
    }
}

TEST_F(KelBitsetTest, ValidMask) {
    KelBitset mask;
    Make(&mask, {0, 1, 2});
    struct Case {
        std::vector<KelSizeT> bits;
        KelSizeT count;
        bool valid;
    };
    std::vector<KelSizeT> all;
    for (KelSizeT bit = 0; bit < 512; ++bit) {
        all.push_back(bit);
    }
    const Case cases[] = {
        {{1, 2}, 512, true},
        {all, 512, true},
        {{1, 5}, 512, false},
        {{}, 512, true},
        {{500}, 512, false},
        {{600}, 512, true},       // beyond count
        {{3, 4, 5, 6}, 7, true},  // all of a partial word
        {{3, 4, 5}, 7, false},
        {{0, 1, 2}, 3, true},      // nothing outside the mask
    };
    // A set is valid if its bits below count either all lie inside the mask or include every bit
    // outside it. With mask {0, 1, 2} and count 7, {3, 4, 5, 6} passes as it fills the outside,
    // while {3, 4, 5} fails because 6 is missing.
    for (const Case &c : cases) {
        KelBitset set;
        KelBitsetConstruct(&set, alloc.Get());
        for (KelSizeT bit : c.bits) {
            ASSERT_TRUE(KelBitsetSet(&set, bit));
        }
        EXPECT_EQ(KelBitsetValidMask(&set, &mask, c.count), c.valid)
            << c.bits.size() << " bits, count " << c.count;
        KelBitsetDestruct(&set);
    }
    KelBitsetDestruct(&mask);
}

TEST_F(KelBitsetTest, GrowthFailure) {
    KelBitset set;
    alloc.FailNth(1);
    EXPECT_EQ(KelBitsetConstructWithOneValue(&set, 10, alloc.Get()), nullptr);
    alloc.FailNone();

    // Make constructs the same object again without a Destruct, so the failed construction above
    // must not have left it owning anything.
    Make(&set, {1});
    alloc.FailNth(1, true);
    EXPECT_FALSE(KelBitsetSet(&set, 500));
    EXPECT_FALSE(KelBitsetSetRange(&set, 0, 300));
    EXPECT_FALSE(KelBitsetReserve(&set, 300));
    alloc.FailNone();
    // Filling 0..300 could have set bits in the existing word before the growth failed; finding
    // only bit 1 shows that storage is obtained before any bit changes.
    EXPECT_EQ(Bits(&set), (std::vector<KelSizeT>{1}));
    EXPECT_TRUE(KelBitsetReserve(&set, 0));
    EXPECT_EQ(KelBitsetGetAllocator(&set), alloc.Get());
    KelBitsetDestruct(&set);
}

}  // namespace
