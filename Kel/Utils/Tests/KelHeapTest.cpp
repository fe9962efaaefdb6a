/*
 * Drives the heap, sort, find and unique templates with small keyed elements and checks the exact
 * order in which they end up. An element carries a key, which decides its place, and an id, which
 * tells equal keys apart in the results. The heap tests build a heap on the fixture's allocator,
 * push and remove through the heap functions, and read the storage back as (key, id) pairs. The
 * algorithm tests run on plain ranges, from a std::vector or from a string vector. Heaps, strings
 * and string vectors are constructed and destructed by hand, so a test that adds one has to
 * destruct it before its allocator goes away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelAlgorithm.h"
#include "Kel/Utils/KelHeap.h"
#include "Kel/Utils/KelStringVector.h"

// Keyed elements whose id shows where equal keys end up. StrictKey's Less is
// key <, LooseKey's is key <= (it holds for equal keys, as a timer's does).
namespace {

struct StrictKey {
    int key;
    int id;
};
struct LooseKey {
    int key;
    int id;
};

// Holds the part of the element contract that both key types share; Less is left to the
// specialisations because that is where the two types differ. Copies here need no memory and hand
// back dst every time, so a push that fails in these tests points at the heap's own storage, not
// at the element.
template <typename K>
struct KeyTraits {
    static K *ConstructCopy(K *dst, const K *src) {
        *dst = *src;
        return dst;
    }
    static void Destruct(K *) {}
    static K *Assign(K *dst, const K *src) {
        *dst = *src;
        return dst;
    }
    // Ids are ignored, so {5, 1} and {5, 2} count as equal.
    static KelBool Equal(const K *a, const K *b) { return a->key == b->key; }
    static void Swap(K *a, K *b) { std::swap(*a, *b); }
};

}  // namespace

// A specialisation has to sit in a namespace that encloses the primary template, which is why the
// unnamed namespace is closed above and opened again below. It also has to come before the first
// use of KelHeap with this key type.
template <>
struct KelElementTraits<StrictKey> : KeyTraits<StrictKey> {
    static KelBool Less(const StrictKey *a, const StrictKey *b) { return a->key < b->key; }
};
template <>
struct KelElementTraits<LooseKey> : KeyTraits<LooseKey> {
    static KelBool Less(const LooseKey *a, const LooseKey *b) { return a->key <= b->key; }
};

namespace {

// Free functions, because the sort and unique templates take the comparison as a template argument
// and not through the element traits.
KelBool StrictLess(const StrictKey *a, const StrictKey *b) { return a->key < b->key; }
KelBool StrictEqual(const StrictKey *a, const StrictKey *b) { return a->key == b->key; }

// Reads the heap's array in storage order, which is heap order and not sorted order. That lets a
// test pin down where each equal key sits.
template <typename K>
std::vector<std::pair<int, int>> Contents(KelHeap<K> *h) {
    std::vector<std::pair<int, int>> out;
    for (K *e = h->begin; e != h->end; ++e) {
        out.emplace_back(e->key, e->id);
    }
    return out;
}

// gtest builds a new fixture for each test, so failures armed on the allocator and its block
// counts do not carry over from one test to the next.
class KelHeapTest : public ::testing::Test {
  protected:
    KelTestAllocator alloc;
};

TEST_F(KelHeapTest, PushAndPop) {
    KelHeap<StrictKey> h;
    KelHeapConstructDefault(&h, alloc.Get());
    for (int key : {5, 3, 8, 1}) {
        StrictKey k{key, key};
        EXPECT_TRUE(KelHeapPush(&h, &k));
    }
    EXPECT_EQ(KelHeapAt(&h, 0)->key, 1);
    EXPECT_TRUE(KelHeapValidate(&h, 1));
    KelHeapPop(&h);
    EXPECT_EQ(KelHeapAt(&h, 0)->key, 3);
    EXPECT_EQ(KelHeapSize(&h), 3u);
    EXPECT_EQ(KelHeapAt(&h, 3), nullptr);

    KelHeapRemoveAt(&h, 3);  // index equal to the size: nothing
    EXPECT_EQ(KelHeapSize(&h), 3u);
    // Three elements remain, so index 2 is the last one. Removing it leaves nothing to sift, and
    // the first two slots must keep their contents exactly.
    const auto before = Contents(&h);
    KelHeapRemoveAt(&h, 2);  // the last index only shortens
    EXPECT_EQ(Contents(&h), (std::vector<std::pair<int, int>>(before.begin(), before.begin() + 2)));
    KelHeapDestruct(&h);
}

// Random pushes and removals from any index keep heap order and drain sorted.
TEST_F(KelHeapTest, RandomRemovalKeepsOrder) {
    std::mt19937 random(7);
    KelHeap<StrictKey> h;
    // The 4 reserves room and adds no elements. Of the 200 keys pushed, 67 are multiples of 3 and
    // trigger a removal, so 133 are left at the end and the storage has to grow on the way.
    KelHeapConstructN(&h, 4, alloc.Get());
    EXPECT_EQ(KelVectorCapacity(&h), 4u);
    // The keys are distinct on purpose: validation with a strict Less rejects equal neighbours,
    // and std::find below must hit the one matching entry.
    std::vector<int> keys(200);
    for (int i = 0; i < 200; ++i) {
        keys[i] = i;
    }
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<int> present;
    for (int key : keys) {
        StrictKey k{key, key};
        ASSERT_TRUE(KelHeapPush(&h, &k));
        present.push_back(key);
        if (key % 3 == 0) {
            // The push just above guarantees a size of at least 1, so the modulo never divides by
            // zero. The key at the index has to be read before KelHeapRemoveAt, which puts another
            // element there or shortens the heap.
            const KelSizeT index = random() % KelHeapSize(&h);
            present.erase(std::find(present.begin(), present.end(), KelHeapAt(&h, index)->key));
            KelHeapRemoveAt(&h, index);
        }
        ASSERT_TRUE(KelHeapValidate(&h, 1));
    }
    std::sort(present.begin(), present.end());
    std::vector<int> drained;
    while (KelHeapSize(&h) > 0) {
        drained.push_back(KelHeapAt(&h, 0)->key);
        KelHeapPop(&h);
        ASSERT_TRUE(KelHeapValidate(&h, 1));
    }
    EXPECT_EQ(drained, present);
    KelHeapDestruct(&h);
}

// How equal keys are ordered follows the element's Less.
TEST_F(KelHeapTest, EqualKeys) {
    KelHeap<LooseKey> loose;
    KelHeap<StrictKey> strict;
    KelHeapConstructDefault(&loose, alloc.Get());
    KelHeapConstructDefault(&strict, alloc.Get());
    for (int id = 1; id <= 3; ++id) {
        LooseKey l{5, id};
        StrictKey s{5, id};
        KelHeapPush(&loose, &l);
        KelHeapPush(&strict, &s);
    }
    // Pushing ids 1, 2, 3 with key 5 gives [1], then [2, 1], then [3, 1, 2], as 5 <= 5 lets the
    // newcomer pass its parent. With the strict Less no newcomer moves and id 1 stays on top.
    EXPECT_EQ(KelHeapAt(&loose, 0)->id, 3);  // each newcomer rises above its equals
    EXPECT_EQ(KelHeapAt(&strict, 0)->id, 1);

    // Popping [1, 5a, 5b]: the sift-down prefers the right child only when it
    // is Less than the left one, and swaps unless the parent is Less.
    KelVectorClear(&loose);
    for (LooseKey k : {LooseKey{1, 0}, LooseKey{5, 1}, LooseKey{5, 2}}) {
        KelHeapPush(&loose, &k);
    }
    // The last element {5, 2} replaces the root and has {5, 1} as its single child. The loose Less
    // holds for the parent, so nothing moves; the strict one does not, so the same pop below swaps
    // them.
    KelHeapPop(&loose);
    EXPECT_EQ(Contents(&loose), (std::vector<std::pair<int, int>>{{5, 2}, {5, 1}}));
    KelVectorClear(&strict);
    for (StrictKey k : {StrictKey{1, 0}, StrictKey{5, 1}, StrictKey{5, 2}}) {
        KelHeapPush(&strict, &k);
    }
    KelHeapPop(&strict);
    EXPECT_EQ(Contents(&strict), (std::vector<std::pair<int, int>>{{5, 1}, {5, 2}}));
    // A strict Less never holds between equal keys, so they fail validation.
    EXPECT_FALSE(KelHeapValidate(&strict, 1));
    EXPECT_TRUE(KelHeapValidate(&loose, 1));
    KelHeapDestruct(&loose);
    KelHeapDestruct(&strict);
}

TEST_F(KelHeapTest, PushThatCannotGrowDropsTheValue) {
    KelHeap<StrictKey> h;
    KelHeapConstructDefault(&h, alloc.Get());
    StrictKey k{1, 1};
    // The first allocation is the storage for the first element, so the push reports false and the
    // heap stays empty.
    alloc.FailNth(1);
    EXPECT_FALSE(KelHeapPush(&h, &k));
    EXPECT_EQ(KelHeapSize(&h), 0u);
    alloc.FailNth(1);
    KelHeapConstructN(&h, 8, alloc.Get());
    alloc.FailNone();
    EXPECT_EQ(h.begin, nullptr);
    // A heap whose reserving constructor failed has a null begin and can still be destructed.
    KelHeapDestruct(&h);
}

// Sorts a copy of the pairs by key alone and returns them with their ids, so the caller can see
// how ties were placed. An empty input gives an empty range, which the sort has to accept.
std::vector<std::pair<int, int>> SortPairs(std::vector<std::pair<int, int>> pairs) {
    std::vector<StrictKey> keys;
    for (auto [key, id] : pairs) {
        keys.push_back(StrictKey{key, id});
    }
    KelAlgorithmSortComp_<StrictLess>(keys.data(), keys.data() + keys.size());
    std::vector<std::pair<int, int>> out;
    for (const StrictKey &k : keys) {
        out.emplace_back(k.key, k.id);
    }
    return out;
}

TEST(KelAlgorithmTest, SortSmallRangesAndTies) {
    using P = std::vector<std::pair<int, int>>;
    EXPECT_EQ(SortPairs({}), P{});
    EXPECT_EQ(SortPairs({{1, 0}}), (P{{1, 0}}));
    EXPECT_EQ(SortPairs({{2, 0}, {1, 1}}), (P{{1, 1}, {2, 0}}));
    EXPECT_EQ(SortPairs({{1, 0}, {2, 1}, {3, 2}}), (P{{1, 0}, {2, 1}, {3, 2}}));
    // Middle pivot, partition by Less: equal keys come out reversed here.
    EXPECT_EQ(SortPairs({{2, 0}, {1, 1}, {2, 2}, {1, 3}}), (P{{1, 3}, {1, 1}, {2, 2}, {2, 0}}));
    // Two equal keys trade places, so the sort is not stable and callers cannot rely on the order
    // of ties.
    EXPECT_EQ(SortPairs({{1, 0}, {1, 1}}), (P{{1, 1}, {1, 0}}));
}

TEST(KelAlgorithmTest, SortRandomRanges) {
    std::mt19937 random(11);
    for (int size : {5, 17, 64, 333}) {
        std::vector<std::pair<int, int>> input;
        for (int i = 0; i < size; ++i) {
            // With 20 possible keys the ranges of 64 and 333 must contain ties, while the index as
            // id keeps each pair unique.
            input.emplace_back(static_cast<int>(random() % 20), i);
        }
        auto sorted = SortPairs(input);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                                   [](auto &a, auto &b) { return a.first < b.first; }));
        // Ties may come out in any order, so both lists are put into full (key, id) order before
        // they are compared.
        std::sort(input.begin(), input.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, input);  // a permutation of the input
    }
}

TEST(KelAlgorithmTest, SortStrings) {
    KelTestAllocator alloc;
    KelVector_KelString v;
    KelVectorConstructDefault(&v, alloc.Get());
    for (const char *s : {"pear", "apple", "fig", "banana", "apple"}) {
        ASSERT_TRUE(KelStringVectorAddCStr(&v, s, false));
    }
    const KelSizeT blocks = alloc.BlocksLive();
    KelAlgorithmSortComp_<KelStringLess>(KelVectorBegin(&v), KelVectorEnd(&v));
    // The sort must leave no temporary string behind.
    EXPECT_EQ(alloc.BlocksLive(), blocks);
    std::vector<std::string> texts;
    for (KelString *s = v.begin; s != v.end; ++s) {
        texts.push_back(KelStringGetCStr(s));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"apple", "apple", "banana", "fig", "pear"}));
    KelString fig;
    ASSERT_NE(KelStringConstructCStr(&fig, "fig", alloc.Get()), nullptr);
    // In the sorted vector "fig" follows two apples and a banana, hence index 3. A text that is
    // not there yields the end pointer.
    EXPECT_EQ(KelAlgorithmFind_(KelVectorBegin(&v), KelVectorEnd(&v), &fig), v.begin + 3);
    KelStringDestruct(&fig);
    ASSERT_NE(KelStringConstructCStr(&fig, "kiwi", alloc.Get()), nullptr);
    EXPECT_EQ(KelAlgorithmFind_(KelVectorBegin(&v), KelVectorEnd(&v), &fig), v.end);
    KelStringDestruct(&fig);
    KelVectorDestruct(&v);
}

// Only neighbours are compared, so {1, 1, 2, 2, 1} keeps its last 1 and becomes {1, 2, 1}. The
// kept elements move to the front and the returned pointer is their new end; what lies behind it
// is not looked at.
TEST(KelAlgorithmTest, Unique) {
    struct Case {
        std::vector<int> keys;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {{}, {}},
        {{1}, {1}},
        {{1, 1, 2, 2, 1}, {1, 2, 1}},
        {{1, 2, 3}, {1, 2, 3}},
        {{4, 4, 4}, {4}},
    };
    for (const Case &c : cases) {
        std::vector<StrictKey> keys;
        for (int key : c.keys) {
            // The size is read before the push, so the id is the element's index in the input.
            keys.push_back(StrictKey{key, static_cast<int>(keys.size())});
        }
        StrictKey *first = keys.data();
        StrictKey *end = KelAlgorithmUniqueComp_<StrictEqual>(first, first + keys.size());
        std::vector<int> kept;
        for (StrictKey *k = first; k != end; ++k) {
            kept.push_back(k->key);
        }
        EXPECT_EQ(kept, c.kept);
        if (!c.keys.empty()) {
            EXPECT_EQ(first->id, 0);  // the first of each run is kept
        }
    }
}

}  // namespace
