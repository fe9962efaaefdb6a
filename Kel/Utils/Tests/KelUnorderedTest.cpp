/*
 * Tests the hash map KelUnordered, which keeps its elements in one linked list beside a table of
 * buckets, a bucket holding the first node of its group and a count. Integer keys are their own
 * hash, so the tests can state the exact order and bucket count that insertions, rehashes,
 * erasures, swaps and copies must give; Contents and CheckBuckets do the comparing. String keys
 * bring extra allocations, which are made to fail to see that contents and block counts stay as
 * they were. The fixtures construct m in SetUp and destruct it in TearDown, so a test that
 * destructs m must construct it again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelUnordered.h"
#include "Kel/Utils/KelUnorderedStringVoidPtrMap.h"

namespace {

// Keys are their own hash, so a test chooses every key's bucket.
KelUint32 IdentityHash(const KelUint *key) { return *key; }

using UintMap = KelUnordered<KelUint, KelUint>;
using UintPair = KelPair<KelUint, KelUint>;
using Entries = std::vector<std::pair<KelUint, KelUint>>;

// Copies the elements out in iteration order, so a comparison with a literal list checks the order
// of groups and duplicates as well as what is present.
Entries Contents(const UintMap *m) {
    Entries out;
    for (auto it = KelUnorderedBeginConst(m); !KelListConstIteratorEqual(it, KelUnorderedEndConst(m));
         KelListConstIteratorIncrement(&it)) {
        out.emplace_back(KelListConstIteratorContentOf(it)->first, KelListConstIteratorContentOf(it)->second);
    }
    return out;
}

// Every bucket invariant: each element in the bucket of its hash, each
// group consecutive from its bucket's first node, empty buckets at the end,
// size the sum of the counts.
void CheckBuckets(const UintMap *m) {
    KelSizeT total = 0;
    const KelSizeT bucketCount = KelUnorderedBucketCount(m);
    for (KelSizeT i = 0; i < bucketCount; ++i) {
        const KelUnorderedBucket<KelUint, KelUint> *b = KelVectorAtConst(&m->buckets, i);
        // An empty bucket has no node of its own, so its first is the list object itself, which
        // doubles as the end link. A pointer to another map's list, left over from a swap or copy,
        // fails here.
        if (b->count == 0) {
            EXPECT_EQ(b->first.node, static_cast<const KelListLink *>(&m->list)) << "bucket " << i;
            continue;
        }
        // The group starts at first: the node before it is of another bucket.
        const KelListLink *before = b->first.node->prev;
        // At the front of the list the previous link is the list object, which holds no pair, so
        // the neighbour's key is read only when there is a real element.
        if (before != &m->list) {
            EXPECT_NE(KelListElementOf_<UintPair>(before)->first % bucketCount, i);
        }
        const KelListLink *p = b->first.node;
        for (KelUint32 n = 0; n < b->count; ++n, p = p->next) {
            // Reaching the end link means that the count is larger than the group. This has to be
            // an ASSERT, since the next line would read a pair out of the list object; it returns
            // from CheckBuckets alone and the calling test goes on.
            ASSERT_NE(p, static_cast<const KelListLink *>(&m->list));
            EXPECT_EQ(KelListElementOf_<UintPair>(p)->first % bucketCount, i);
        }
        total += b->count;
    }
    // Groups of different buckets cannot share a node, because each key was matched to its bucket
    // above, so equal totals also show that no element lies outside a group.
    EXPECT_EQ(total, KelUnorderedSize(m));
    EXPECT_EQ(KelListSize(&m->list), KelUnorderedSize(m));
}

class KelUnorderedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(KelUnorderedConstruct(&m, IdentityHash, 0, alloc.Get(), alloc.Get()), &m);
    }
    void TearDown() override { KelUnorderedDestruct(&m); }

    // Passes the address of a local pair, so the map has to keep its own copy. The returned flag
    // is false when the key was already present, and the iterator then names the element found.
    static KelPair<KelListIterator<UintPair>, KelBool> Insert(UintMap *map, KelUint key, KelUint value = 0) {
        UintPair p = {key, value};
        return KelUnorderedInsert(map, &p);
    }
    static KelListIterator<UintPair> InsertDuplicate(UintMap *map, KelUint key, KelUint value) {
        UintPair p = {key, value};
        return KelUnorderedInsertDuplicate(map, &p);
    }

    // gtest runs TearDown before it destroys the fixture's members, so alloc still exists when m
    // gives back its blocks.
    KelTestAllocator alloc;
    UintMap m;
};

TEST_F(KelUnorderedTest, BucketCountIsTheFirstPrimeNotBelowTheMinimum) {
    // The counts follow a sparse series of primes: a minimum of 4 gives 7 although 5 is prime, and
    // 8 gives 17, past 11 and 13. A minimum of 0 still yields 2, so taking a hash modulo the
    // bucket count is defined even for an empty map.
    const std::pair<KelSizeT, KelSizeT> cases[] = {{0, 2},  {1, 2},   {2, 2},       {3, 3},      {4, 7},
                                                   {8, 17}, {17, 17}, {1000, 1021}, {4094, 8191}};
    for (auto [minimum, expected] : cases) {
        UintMap x;
        ASSERT_EQ(KelUnorderedConstruct(&x, IdentityHash, minimum, alloc.Get(), alloc.Get()), &x);
        EXPECT_EQ(KelUnorderedBucketCount(&x), expected) << minimum;
        EXPECT_EQ(alloc.SizeOf(x.buckets.begin), expected * sizeof(KelUnorderedBucket<KelUint, KelUint>));
        KelUnorderedDestruct(&x);
    }
    UintMap x;
    const size_t calls = alloc.AllocationCalls();
    // The largest 32-bit prime is 4294967291, one below this minimum. Construction must fail
    // before it calls an allocator, hence the compared call counts, and x is not destructed
    // afterwards.
    EXPECT_EQ(KelUnorderedConstruct(&x, IdentityHash, 4294967292u, alloc.Get(), alloc.Get()), nullptr);
    EXPECT_EQ(alloc.AllocationCalls(), calls);
    EXPECT_EQ(KelUnorderedGetNodeSize(&m), sizeof(KelListNode<UintPair>));
    EXPECT_EQ(KelUnorderedMaxSize(&m), kelSizeTMax / sizeof(KelUnorderedBucket<KelUint, KelUint>));
}

// The table grows before the elements would outnumber the buckets.
TEST_F(KelUnorderedTest, GrowsAtTheThirdFourthAndEighthKey) {
    // An insertion that would make the size exceed the bucket count first moves the table to the
    // next count in the series. The third key finds 2 buckets and gets 3, the fourth finds 3 and
    // gets 7, and the eighth finds 7 and gets 17; in between the table stays as it is.
    const KelSizeT expected[] = {2, 2, 3, 7, 7, 7, 7, 17, 17};
    for (KelUint k = 0; k < 9; ++k) {
        ASSERT_TRUE(Insert(&m, k * 5).second);
        EXPECT_EQ(KelUnorderedBucketCount(&m), expected[k]) << "after key " << k + 1;
        CheckBuckets(&m);
    }
    // A present key may grow the table first, but adds nothing.
    UintMap x;
    KelUnorderedConstruct(&x, IdentityHash, 0, alloc.Get(), alloc.Get());
    Insert(&x, 0, 1);
    Insert(&x, 1, 1);
    // Two keys already fill the two buckets, and the growth check comes before the lookup that
    // finds 0. The table therefore goes to 3 while the size and the stored value 1 stay.
    auto r = Insert(&x, 0, 2);
    EXPECT_FALSE(r.second);
    EXPECT_EQ(KelListIteratorContentOf(r.first)->second, 1u);
    EXPECT_EQ(KelUnorderedSize(&x), 2u);
    EXPECT_EQ(KelUnorderedBucketCount(&x), 3u);
    KelUnorderedDestruct(&x);
}

// New keys go to the end of their group (or of the list), duplicates in front
// of their equal keys, newest first.
TEST_F(KelUnorderedTest, IterationOrderKeepsGroupsAndDuplicatesAdjacent) {
    UintMap x;
    KelUnorderedConstruct(&x, IdentityHash, 17, alloc.Get(), alloc.Get());
    // With 17 buckets, 1, 18 and 35 share bucket 1, so 18 and 35 are linked in ahead of 2 although
    // 2 came earlier. Ten elements are added in all, so no rehash disturbs the order.
    for (KelUint k : {1u, 2u, 18u, 3u, 35u}) {
        Insert(&x, k, 0);
    }
    EXPECT_EQ(Contents(&x), (Entries{{1, 0}, {18, 0}, {35, 0}, {2, 0}, {3, 0}}));
    InsertDuplicate(&x, 18, 1);
    InsertDuplicate(&x, 18, 2);
    InsertDuplicate(&x, 1, 1);     // in front of the bucket's first node
    InsertDuplicate(&x, 52, 0);    // bucket 1 without an equal key: end of the group
    InsertDuplicate(&x, 4, 0);     // empty bucket: end of the list
    EXPECT_EQ(Contents(&x),
              (Entries{{1, 1}, {1, 0}, {18, 2}, {18, 1}, {18, 0}, {35, 0}, {52, 0}, {2, 0}, {3, 0}, {4, 0}}));
    CheckBuckets(&x);

    KelUint k = 18;
    EXPECT_EQ(KelUnorderedCount(&x, &k), 3u);
    // The range is half open: it starts at the newest 18, with value 2, and ends at the element
    // behind the last 18, here 35 from the same bucket.
    auto range = KelUnorderedEqualRange(&x, &k);
    EXPECT_EQ(KelListIteratorContentOf(range.first)->second, 2u);
    EXPECT_EQ(KelListIteratorContentOf(range.second)->first, 35u);
    EXPECT_EQ(KelListConstIteratorContentOf(KelUnorderedEqualRangeConst(&x, &k).second)->first, 35u);
    EXPECT_EQ(KelListIteratorContentOf(KelUnorderedFind(&x, &k))->second, 2u);
    // 69 modulo 17 is 1, so the lookup meets a filled bucket and has to reject its keys by
    // comparison. A missing key gives a range with both ends at the end of the map.
    KelUint absent = 69;  // bucket 1, not present
    EXPECT_TRUE(KelListIteratorEqual(KelUnorderedFind(&x, &absent), KelUnorderedEnd(&x)));
    EXPECT_EQ(KelUnorderedCount(&x, &absent), 0u);
    auto none = KelUnorderedEqualRange(&x, &absent);
    EXPECT_TRUE(KelListIteratorEqual(none.first, KelUnorderedEnd(&x)));
    EXPECT_TRUE(KelListIteratorEqual(none.second, KelUnorderedEnd(&x)));
    KelUnorderedDestruct(&x);
}

// A rehash takes runs of equal keys and moves each in front of its new
// bucket's group: groups appear in the order their first run is met, each in
// reverse order of its runs.
TEST_F(KelUnorderedTest, RehashReversesRunsWithinAGroup) {
    UintMap x;
    KelUnorderedConstruct(&x, IdentityHash, 3, alloc.Get(), alloc.Get());
    InsertDuplicate(&x, 0, 1);  // bucket 0 of 3
    InsertDuplicate(&x, 7, 0);  // bucket 1 of 3
    InsertDuplicate(&x, 0, 2);  // in front of the first 0
    EXPECT_EQ(Contents(&x), (Entries{{0, 2}, {0, 1}, {7, 0}}));
    // A fourth element would outnumber 3 buckets, so the rehash runs before 14 is linked in. It
    // meets the run of two zeros first, then 7, which goes in front of them; the zeros move as one
    // run and keep their order, value 2 before 1. 14 has no equal key and joins the end of the
    // group: 7, 0, 0, 14.
    InsertDuplicate(&x, 14, 0);  // grows to 7 buckets: 0, 7 and 14 share bucket 0
    EXPECT_EQ(KelUnorderedBucketCount(&x), 7u);
    EXPECT_EQ(Contents(&x), (Entries{{7, 0}, {0, 2}, {0, 1}, {14, 0}}));
    CheckBuckets(&x);
    InsertDuplicate(&x, 1, 0);
    InsertDuplicate(&x, 3, 0);
    InsertDuplicate(&x, 10, 0);  // bucket 3 of 7
    EXPECT_EQ(Contents(&x), (Entries{{7, 0}, {0, 2}, {0, 1}, {14, 0}, {1, 0}, {3, 0}, {10, 0}}));
    // Seven elements just fit 7 buckets, so the insertions above caused no growth. In the new
    // table no two runs share a bucket, so none is put in front of another and the order stays.
    EXPECT_TRUE(KelUnorderedResize(&x, 8));  // 17 buckets: 7, 0, 14, 1, 3 and 10 all apart
    EXPECT_EQ(Contents(&x), (Entries{{7, 0}, {0, 2}, {0, 1}, {14, 0}, {1, 0}, {3, 0}, {10, 0}}));
    EXPECT_TRUE(KelUnorderedResize(&x, 5));  // already large enough
    EXPECT_EQ(KelUnorderedBucketCount(&x), 17u);
    CheckBuckets(&x);
    KelUnorderedDestruct(&x);
}

TEST_F(KelUnorderedTest, EraseFindCountWithDuplicates) {
    UintMap x;
    KelUnorderedConstruct(&x, IdentityHash, 7, alloc.Get(), alloc.Get());
    InsertDuplicate(&x, 3, 0);
    InsertDuplicate(&x, 10, 0);
    InsertDuplicate(&x, 3, 1);
    InsertDuplicate(&x, 5, 0);
    EXPECT_EQ(Contents(&x), (Entries{{3, 1}, {3, 0}, {10, 0}, {5, 0}}));

    // Erasing the bucket's first node moves first on; the rest keep their place.
    KelListIterator<UintPair> next = KelUnorderedErase(&x, KelUnorderedBegin(&x));
    EXPECT_EQ(KelListIteratorContentOf(next)->second, 0u);
    EXPECT_EQ(KelVectorAt(&x.buckets, 3)->first.node, next.node);
    CheckBuckets(&x);

    // The only element of its bucket: the bucket points at the end again.
    KelUint five = 5;
    KelUnorderedErase(&x, KelUnorderedFind(&x, &five));
    EXPECT_EQ(KelVectorAt(&x.buckets, 5)->first.node, static_cast<KelListLink *>(&x.list));
    EXPECT_TRUE(KelListIteratorEqual(KelUnorderedFind(&x, &five), KelUnorderedEnd(&x)));

    KelUint three = 3;
    KelUint absent = 17;  // bucket 3, not present
    InsertDuplicate(&x, 3, 2);
    // 17 modulo 7 is 3, the bucket that holds 3 and 10, so sharing a bucket without an equal key
    // must erase nothing.
    EXPECT_EQ(KelUnorderedEraseKey(&x, &absent), 0u);
    EXPECT_EQ(KelUnorderedCount(&x, &three), 2u);
    EXPECT_EQ(KelUnorderedEraseKey(&x, &three), 2u);
    EXPECT_EQ(KelUnorderedCount(&x, &three), 0u);
    EXPECT_EQ(Contents(&x), (Entries{{10, 0}}));
    CheckBuckets(&x);

    InsertDuplicate(&x, 4, 0);
    KelListIterator<UintPair> end = KelUnorderedEnd(&x);
    EXPECT_TRUE(KelListIteratorEqual(KelUnorderedEraseRange(&x, KelUnorderedBegin(&x), end), end));
    EXPECT_TRUE(KelUnorderedEmpty(&x));
    CheckBuckets(&x);
    KelUnorderedDestruct(&x);
}

TEST_F(KelUnorderedTest, ClearKeepsTheTableAndStatistics) {
    for (KelUint k : {0u, 1u, 2u, 3u, 4u}) {
        Insert(&m, k);
    }
    InsertDuplicate(&m, 4, 1);
    KelUnorderedStatistics stats;
    // The fourth key brought the table to 7 buckets. The second 4 makes bucket 4 hold two elements
    // while buckets 5 and 6 are empty, hence a maximum of 2 and a minimum of 0.
    KelUnorderedGetStatistics(&m, &stats);
    EXPECT_EQ(KelUnorderedBucketCount(&m), 7u);
    EXPECT_EQ(stats.minCount, 0u);
    EXPECT_EQ(stats.maxCount, 2u);
    // The buckets stay allocated, so their counts and first nodes must be reset along with the
    // list. A bucket left as it was would lead a later lookup to a node that is gone.
    KelUnorderedClear(&m);
    EXPECT_EQ(KelUnorderedBucketCount(&m), 7u);
    KelUnorderedGetStatistics(&m, &stats);
    EXPECT_EQ(stats.minCount, 0u);
    EXPECT_EQ(stats.maxCount, 0u);
    CheckBuckets(&m);
    Insert(&m, 6);
    EXPECT_EQ(Contents(&m), (Entries{{6, 0}}));
}

TEST_F(KelUnorderedTest, SwapNeedsTheSameAllocators) {
    KelTestAllocator other;
    UintMap x;
    // One of the two allocators differs from m's, which is enough to refuse the swap and leave
    // both maps unchanged. Blocks exchanged anyway would later go back to an allocator they did
    // not come from.
    KelUnorderedConstruct(&x, IdentityHash, 0, alloc.Get(), other.Get());
    Insert(&x, 1);
    Insert(&m, 2);
    EXPECT_FALSE(KelUnorderedSwap(&m, &x));
    EXPECT_EQ(Contents(&m), (Entries{{2, 0}}));
    EXPECT_EQ(Contents(&x), (Entries{{1, 0}}));
    KelUnorderedDestruct(&x);

    UintMap y;
    KelUnorderedConstruct(&y, IdentityHash, 17, alloc.Get(), alloc.Get());
    for (KelUint k : {3u, 20u, 5u}) {
        Insert(&y, k);
    }
    // The list object is a member of its map and does not move, so exchanging pointers is not
    // enough: empty buckets that named one map's list as their end must be set to the other's.
    ASSERT_TRUE(KelUnorderedSwap(&m, &y));
    EXPECT_EQ(KelUnorderedBucketCount(&m), 17u);
    EXPECT_EQ(KelUnorderedBucketCount(&y), 2u);
    CheckBuckets(&m);  // empty buckets point at each map's own end
    CheckBuckets(&y);
    Insert(&m, 7);
    KelUint two = 2;
    EXPECT_EQ(KelUnorderedEraseKey(&y, &two), 1u);
    EXPECT_EQ(Contents(&m), (Entries{{3, 0}, {20, 0}, {5, 0}, {7, 0}}));
    EXPECT_TRUE(KelUnorderedEmpty(&y));
    KelUnorderedDestruct(&y);
}

TEST_F(KelUnorderedTest, CopyAndAssignRepointBuckets) {
    for (KelUint k : {1u, 8u, 2u, 5u}) {
        InsertDuplicate(&m, k, 0);
    }
    InsertDuplicate(&m, 8, 1);
    UintMap copy;
    ASSERT_EQ(KelUnorderedConstructCopy(&copy, &m), &copy);
    EXPECT_EQ(Contents(&copy), Contents(&m));
    EXPECT_EQ(KelUnorderedBucketCount(&copy), KelUnorderedBucketCount(&m));
    CheckBuckets(&copy);
    KelUnorderedClear(&m);  // the copy's buckets must not point into m
    KelUint eight = 8;
    EXPECT_EQ(KelUnorderedCount(&copy, &eight), 2u);
    EXPECT_EQ(KelUnorderedEraseKey(&copy, &eight), 2u);
    CheckBuckets(&copy);

    KelTestAllocator other;
    UintMap target;
    KelUnorderedConstruct(&target, IdentityHash, 100, other.Get(), other.Get());
    Insert(&target, 4);
    ASSERT_EQ(KelUnorderedAssign(&target, &copy), &target);
    EXPECT_EQ(Contents(&target), Contents(&copy));
    EXPECT_EQ(KelUnorderedBucketCount(&target), KelUnorderedBucketCount(&copy));
    EXPECT_EQ(KelUnorderedGetNodeAllocator(&target), other.Get());
    EXPECT_EQ(KelUnorderedGetBucketAllocator(&target), other.Get());
    // One block for the table and one per node: copy holds 1, 2 and 5 after the erasure, so 4
    // blocks. A higher number would mean that target's old table or its node for 4 was kept.
    EXPECT_EQ(other.BlocksLive(), 1 + KelUnorderedSize(&copy));
    CheckBuckets(&target);
    EXPECT_EQ(KelUnorderedAssign(&target, &target), &target);
    KelUnorderedDestruct(&target);
    KelUnorderedDestruct(&copy);
}

// Random insertions (unique and duplicate) and erasures against std::map
// counts: the bucket invariants hold throughout and equal keys stay adjacent.
TEST_F(KelUnorderedTest, RandomChangesKeepBucketsConsistent) {
    std::mt19937 rng(777);
    std::map<KelUint, KelSizeT> oracle;
    for (int step = 0; step < 3000; ++step) {
        KelUint key = static_cast<KelUint>(rng() % 64);
        switch (rng() % 4) {
            case 0: {
                // oracle[key] creates a zero entry for a key not seen before, so the sweeps below
                // also check that absent keys count 0. It is read before Insert, which must
                // succeed just when no equal key is present.
                const bool fresh = oracle[key] == 0;
                EXPECT_EQ(static_cast<bool>(Insert(&m, key, static_cast<KelUint>(step)).second), fresh);
                if (fresh) {
                    oracle[key] = 1;
                }
                break;
            }
            case 1:
                ASSERT_FALSE(KelListIteratorIsExceptional(InsertDuplicate(&m, key, static_cast<KelUint>(step))));
                ++oracle[key];
                break;
            case 2:
                EXPECT_EQ(KelUnorderedEraseKey(&m, &key), oracle[key]);
                oracle[key] = 0;
                break;
            default: {
                KelListIterator<UintPair> it = KelUnorderedFind(&m, &key);
                if (!KelListIteratorEqual(it, KelUnorderedEnd(&m))) {
                    KelUnorderedErase(&m, it);
                    --oracle[key];
                }
                break;
            }
        }
        // Steps 0, 25 and so on up to 2975 get this sweep; CheckBuckets behind the loop covers the
        // changes of the last 24 steps.
        if (step % 25 == 0) {
            CheckBuckets(&m);
            for (const auto &[k, n] : oracle) {
                EXPECT_EQ(KelUnorderedCount(&m, &k), n) << k;
            }
        }
    }
    CheckBuckets(&m);
    KelSizeT total = 0;
    for (const auto &[k, n] : oracle) {
        total += n;
    }
    EXPECT_EQ(KelUnorderedSize(&m), total);
}

// Node, pair and table failures while inserting and copying string-keyed maps.
class KelUnorderedStringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelUnorderedConstruct(&m, KelStringHash, 0, alloc.Get(), alloc.Get()));
    }
    void TearDown() override { KelUnorderedDestruct(&m); }

    // The pair holds its own copies of both strings, so ks and vs can be destructed here. The
    // caller owns the returned pair and has to call KelPairDestruct on it.
    KelPair_KelString__KelString Make(const char *k, const char *v) {
        KelString ks;
        KelString vs;
        KelPair_KelString__KelString p;
        EXPECT_TRUE(KelStringConstructCStr(&ks, k, alloc.Get()));
        EXPECT_TRUE(KelStringConstructCStr(&vs, v, alloc.Get()));
        EXPECT_TRUE(KelPairConstruct(&p, &ks, &vs));
        KelStringDestruct(&ks);
        KelStringDestruct(&vs);
        return p;
    }
    void Put(KelUnordered_KelString__KelString *map, const char *k, const char *v) {
        KelPair_KelString__KelString p = Make(k, v);
        EXPECT_TRUE(KelUnorderedInsert(map, &p).second);
        KelPairDestruct(&p);
    }
    std::vector<std::string> Keys(const KelUnordered_KelString__KelString *map) {
        std::vector<std::string> out;
        for (auto it = KelUnorderedBeginConst(map); !KelListConstIteratorEqual(it, KelUnorderedEndConst(map));
             KelListConstIteratorIncrement(&it)) {
            out.push_back(std::string(KelStringGetCStr(&KelListConstIteratorContentOf(it)->first)) + "=" +
                          KelStringGetCStr(&KelListConstIteratorContentOf(it)->second));
        }
        return out;
    }

    KelTestAllocator alloc;
    KelUnordered_KelString__KelString m;
};

TEST_F(KelUnorderedStringTest, FailedInsertionIsReported) {
    Put(&m, "a", "1");
    Put(&m, "b", "2");
    KelPair_KelString__KelString p = Make("c", "3");
    // Taken ahead of the resize, so the comparisons in the loop also need the rehash to keep the
    // order. It does so when "a" and "b" land in different buckets; two runs in one bucket would
    // be reversed.
    const auto before = Keys(&m);
    ASSERT_TRUE(KelUnorderedResize(&m, 3));  // so that the insertions below allocate no table
    for (size_t n = 1; n <= 3; ++n) {        // the node, the key, the value
        alloc.FailNth(n);
        auto r = KelUnorderedInsert(&m, &p);
        EXPECT_TRUE(KelListIteratorIsExceptional(r.first)) << n;
        EXPECT_FALSE(r.second);
        // The insertion above used up the failure set for it, so it is set again for the duplicate
        // insertion, which makes the same three allocations.
        alloc.FailNth(n);
        EXPECT_TRUE(KelListIteratorIsExceptional(KelUnorderedInsertDuplicate(&m, &p))) << n;
        alloc.FailNone();
        EXPECT_EQ(Keys(&m), before);
        EXPECT_EQ(KelUnorderedSize(&m), 2u);
    }
    alloc.FailNone();
    KelUnorderedDestruct(&m);
    KelUnorderedConstruct(&m, KelStringHash, 0, alloc.Get(), alloc.Get());
    Put(&m, "a", "1");
    Put(&m, "b", "2");
    // A failed growth is not a failed insertion. Three elements then share two buckets, so the
    // size may exceed the bucket count and code must not rely on the opposite.
    alloc.FailNth(1);  // the larger table: the insertion goes on with two buckets
    EXPECT_TRUE(KelUnorderedInsert(&m, &p).second);
    EXPECT_EQ(KelUnorderedBucketCount(&m), 2u);
    EXPECT_EQ(KelUnorderedSize(&m), 3u);
    KelString c;
    ASSERT_TRUE(KelStringConstructCStr(&c, "c", alloc.Get()));
    EXPECT_STREQ(KelStringGetCStr(&KelListIteratorContentOf(KelUnorderedFind(&m, &c))->second), "3");
    KelStringDestruct(&c);
    KelPairDestruct(&p);
}

TEST_F(KelUnorderedStringTest, FailedCopyFreesEverything) {
    Put(&m, "one", "1");
    Put(&m, "two", "2");
    Put(&m, "three", "3");
    const size_t blocks = alloc.BlocksLive();
    // Three nodes with two texts each, then the table.
    size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelUnordered_KelString__KelString copy;
        if (KelUnorderedConstructCopy(&copy, &m) == nullptr) {
            return false;
        }
        KelUnorderedDestruct(&copy);
        return true;
    });
    // Three nodes with two texts make 9 allocations and the table is the tenth. Failing them one
    // at a time gives ten failed attempts before the lambda returns true.
    EXPECT_EQ(failures, 10u);
    EXPECT_EQ(alloc.BlocksLive(), blocks);

    KelUnordered_KelString__KelString target;
    KelUnorderedConstruct(&target, KelStringHash, 0, alloc.Get(), alloc.Get());
    Put(&target, "keep", "me");
    const auto kept = Keys(&target);
    failures = keltest::FailEachAllocation(&alloc, [&](size_t n) {
        if (KelUnorderedAssign(&target, &m) != nullptr) {
            return true;
        }
        // The lookup key below comes from the same allocator, so failures are switched off before
        // it is built.
        alloc.FailNone();
        EXPECT_EQ(Keys(&target), kept) << n;
        KelString keep;
        EXPECT_TRUE(KelStringConstructCStr(&keep, "keep", alloc.Get()));
        EXPECT_EQ(KelUnorderedCount(&target, &keep), 1u);
        KelStringDestruct(&keep);
        return false;
    });
    EXPECT_EQ(failures, 10u);
    EXPECT_EQ(Keys(&target), Keys(&m));
    KelUnorderedDestruct(&target);
}

TEST_F(KelUnorderedStringTest, StringKeyedInstances) {
    KelUnordered_KelString__KelVoidPtr pointers;
    ASSERT_TRUE(KelUnorderedConstruct(&pointers, KelStringHash, 16, alloc.Get(), alloc.Get()));
    EXPECT_EQ(KelUnorderedBucketCount(&pointers), 17u);
    EXPECT_EQ(KelUnorderedHashFunction(&pointers), &KelStringHash);
    KelString key;
    ASSERT_TRUE(KelStringConstructCStr(&key, "object", alloc.Get()));
    int object = 0;
    KelPair_KelString__KelVoidPtr p;
    KelVoidPtr value = &object;
    ASSERT_TRUE(KelPairConstruct(&p, &key, &value));
    ASSERT_TRUE(KelUnorderedInsert(&pointers, &p).second);
    EXPECT_EQ(KelListIteratorContentOf(KelUnorderedFind(&pointers, &key))->second, &object);
    KelPairDestruct(&p);
    KelStringDestruct(&key);
    KelUnorderedDestruct(&pointers);
}

}  // namespace
