#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelMap.h"
#include "Kel/Utils/KelStringStringMap.h"

namespace {

using IntMap = KelMap<KelInt, KelInt>;
using IntNode = KelMapNode<KelInt, KelInt>;

// Checks every structural invariant below n and returns the subtree's height:
// keys in order, parent and link pointers, recorded heights, balance.
template <typename K, typename V>
KelUint32 CheckSubtree(const KelMapNode<K, V> *n, const KelMapNode<K, V> *parent, KelMapNode<K, V> *const *link,
                       size_t *count) {
    if (!n) {
        return 0;
    }
    ++*count;
    EXPECT_EQ(n->parent, parent);
    EXPECT_EQ(n->link, link);
    EXPECT_EQ(*n->link, n);
    if (n->left) {
        EXPECT_TRUE(KelElementTraits<K>::Less(&n->left->element.first, &n->element.first));
    }
    if (n->right) {
        EXPECT_TRUE(KelElementTraits<K>::Less(&n->element.first, &n->right->element.first));
    }
    const KelUint32 hl = CheckSubtree(n->left, n, &n->left, count);
    const KelUint32 hr = CheckSubtree(n->right, n, &n->right, count);
    EXPECT_LE(hl, hr + 1);
    EXPECT_LE(hr, hl + 1);
    const KelUint32 h = (hl > hr ? hl : hr) + 1;
    EXPECT_EQ(n->height, h);
    return h;
}

template <typename K, typename V>
void CheckTree(const KelMap<K, V> *m) {
    size_t count = 0;
    CheckSubtree(static_cast<const KelMapNode<K, V> *>(m->root), static_cast<const KelMapNode<K, V> *>(nullptr),
                 &m->root, &count);
    EXPECT_EQ(count, m->size);
}

std::vector<std::pair<int, int>> Contents(const IntMap *m) {
    std::vector<std::pair<int, int>> out;
    for (auto it = KelMapBeginConst(m); !KelMapConstIteratorEqual(it, KelMapEndConst(m));
         KelMapConstIteratorIncrement(&it)) {
        out.emplace_back(KelMapConstIteratorContentOf(it)->first, KelMapConstIteratorContentOf(it)->second);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Contents(const KelMap_KelString__KelString *m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = KelMapBeginConst(m); !KelMapConstIteratorEqual(it, KelMapEndConst(m));
         KelMapConstIteratorIncrement(&it)) {
        out.emplace_back(KelStringGetCStr(&it.node->element.first), KelStringGetCStr(&it.node->element.second));
    }
    return out;
}

class KelMapTest : public ::testing::Test {
  protected:
    void SetUp() override { KelMapConstruct(&m, alloc.Get()); }
    void TearDown() override { KelMapDestruct(&m); }

    KelPair<KelMapIterator<KelInt, KelInt>, KelBool> Insert(IntMap *map, KelInt key, KelInt value = 0) {
        KelPair<KelInt, KelInt> p = {key, value};
        return KelMapInsert(map, &p);
    }
    void InsertAll(IntMap *map, std::initializer_list<int> keys) {
        for (int k : keys) {
            ASSERT_TRUE(Insert(map, k, k * 10).second);
        }
    }

    KelTestAllocator alloc;
    IntMap m;
};

TEST_F(KelMapTest, AscendingInsertsRotateOnce) {
    InsertAll(&m, {1, 2, 3});
    ASSERT_NE(m.root, nullptr);
    EXPECT_EQ(m.root->element.first, 2);
    EXPECT_EQ(m.root->height, 2u);
    EXPECT_EQ(m.root->left->height, 1u);
    EXPECT_EQ(m.root->right->height, 1u);
    EXPECT_EQ(m.root->link, &m.root);
    CheckTree(&m);
    EXPECT_EQ(KelMapGetNodeSize(&m), sizeof(IntNode));
    EXPECT_EQ(alloc.SizeOf(m.root), sizeof(IntNode));
    EXPECT_EQ(KelMapMaxSize(&m), kelSizeTMax);
}

TEST_F(KelMapTest, InsertOfPresentKeyKeepsTheElement) {
    InsertAll(&m, {5, 3});
    auto r = Insert(&m, 5, 99);
    EXPECT_FALSE(r.second);
    EXPECT_EQ(KelMapIteratorContentOf(r.first)->second, 50);
    EXPECT_EQ(KelMapSize(&m), 2u);
    EXPECT_EQ(alloc.BlocksLive(), 2u);
}

TEST_F(KelMapTest, EraseRootPromotesPredecessor) {
    InsertAll(&m, {2, 1, 3});
    KelMapIterator<KelInt, KelInt> next = KelMapErase(&m, KelMapIterator<KelInt, KelInt>{m.root});
    EXPECT_EQ(KelMapIteratorContentOf(next)->first, 3);
    EXPECT_EQ(m.root->element.first, 1);
    EXPECT_EQ(m.root->link, &m.root);
    EXPECT_EQ(m.root->parent, nullptr);
    CheckTree(&m);
    EXPECT_EQ(Contents(&m), (std::vector<std::pair<int, int>>{{1, 10}, {3, 30}}));
}

TEST_F(KelMapTest, BoundsFindAndEraseKey) {
    InsertAll(&m, {10, 20, 30, 40});
    const int end = -1;
    struct Case {
        KelInt key;
        int find, lower, upper, count;
    };
    const Case cases[] = {
        {5, end, 10, 10, 0},  {10, 10, 10, 20, 1},   {25, end, 30, 30, 0},
        {40, 40, 40, end, 1}, {45, end, end, end, 0},
    };
    auto keyOf = [](KelMapConstIterator<KelInt, KelInt> it) { return it.node ? it.node->element.first : -1; };
    for (const Case &c : cases) {
        EXPECT_EQ(keyOf({KelMapFind(&m, &c.key).node}), c.find) << c.key;
        EXPECT_EQ(keyOf(KelMapFindConst(&m, &c.key)), c.find) << c.key;
        EXPECT_EQ(keyOf({KelMapLowerBound(&m, &c.key).node}), c.lower) << c.key;
        EXPECT_EQ(keyOf(KelMapLowerBoundConst(&m, &c.key)), c.lower) << c.key;
        EXPECT_EQ(keyOf({KelMapUpperBound(&m, &c.key).node}), c.upper) << c.key;
        EXPECT_EQ(keyOf(KelMapUpperBoundConst(&m, &c.key)), c.upper) << c.key;
        EXPECT_EQ(KelMapCount(&m, &c.key), static_cast<KelSizeT>(c.count)) << c.key;
        auto range = KelMapEqualRange(&m, &c.key);
        EXPECT_EQ(keyOf({range.first.node}), c.find) << c.key;
        EXPECT_EQ(keyOf({range.second.node}), c.count ? c.upper : end) << c.key;
    }
    KelInt absent = 25;
    KelInt present = 20;
    EXPECT_EQ(KelMapEraseKey(&m, &absent), 0u);
    EXPECT_EQ(KelMapEraseKey(&m, &present), 1u);
    EXPECT_EQ(Contents(&m), (std::vector<std::pair<int, int>>{{10, 100}, {30, 300}, {40, 400}}));
    EXPECT_EQ(KelMapFront(&m)->first, 10);
    EXPECT_EQ(KelMapBack(&m)->first, 40);
    KelMapIterator<KelInt, KelInt> last = KelMapEnd(&m);
    EXPECT_TRUE(KelMapIteratorEqual(KelMapEraseRange(&m, KelMapBegin(&m), last), last));
    EXPECT_TRUE(KelMapEmpty(&m));
    EXPECT_EQ(KelMapFront(&m), nullptr);
    EXPECT_EQ(KelMapBack(&m), nullptr);
}

TEST_F(KelMapTest, IteratesBothWays) {
    InsertAll(&m, {4, 2, 6, 1, 3, 5, 7});
    std::vector<int> down;
    // A reverse iterator holding the root refers to the root's predecessor.
    for (KelMapReverseIterator<KelInt, KelInt> r = {m.root}; KelMapNodePrevious_(r.node);
         KelMapReverseIteratorIncrement(&r)) {
        down.push_back(KelMapReverseIteratorContentOf(r)->first);
    }
    EXPECT_EQ(down, (std::vector<int>{3, 2, 1}));
    KelMapIterator<KelInt, KelInt> it = {KelMapNodeGetMaximum(m.root)};
    std::vector<int> back;
    for (; it.node; KelMapIteratorDecrement(&it)) {
        back.push_back(KelMapIteratorContentOf(it)->first);
    }
    EXPECT_EQ(back, (std::vector<int>{7, 6, 5, 4, 3, 2, 1}));
}

// Random insertions and erasures against std::map, checking the tree after
// every step: order, links, recorded heights and balance.
TEST_F(KelMapTest, StaysBalancedUnderRandomChanges) {
    std::mt19937 rng(12345);
    std::map<int, int> oracle;
    for (int step = 0; step < 4000; ++step) {
        const KelInt key = static_cast<KelInt>(rng() % 512);
        const int op = static_cast<int>(rng() % 3);
        if (op < 2) {
            auto r = Insert(&m, key, step);
            const bool fresh = oracle.emplace(key, step).second;
            EXPECT_EQ(static_cast<bool>(r.second), fresh);
        } else {
            KelMapIterator<KelInt, KelInt> it = KelMapFind(&m, &key);
            auto o = oracle.find(key);
            ASSERT_EQ(it.node != nullptr, o != oracle.end());
            if (it.node) {
                KelMapIterator<KelInt, KelInt> next = KelMapErase(&m, it);
                o = oracle.erase(o);
                EXPECT_EQ(next.node ? next.node->element.first : -1, o == oracle.end() ? -1 : o->first);
            }
        }
        if (step % 50 == 0) {
            CheckTree(&m);
        }
    }
    CheckTree(&m);
    std::vector<std::pair<int, int>> expected(oracle.begin(), oracle.end());
    EXPECT_EQ(Contents(&m), expected);

    // Drain in an order that erases inner nodes with two children.
    while (m.root) {
        KelMapErase(&m, KelMapIterator<KelInt, KelInt>{m.root});
        CheckTree(&m);
    }
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

// A copy has the same shape and heights; Assign replaces only after a whole copy.
TEST_F(KelMapTest, CopyAndAssign) {
    InsertAll(&m, {8, 4, 12, 2, 6, 10, 14, 1});
    IntMap copy;
    ASSERT_EQ(KelMapConstructCopy(&copy, &m), &copy);
    CheckTree(&copy);
    EXPECT_EQ(Contents(&copy), Contents(&m));
    EXPECT_EQ(copy.root->height, m.root->height);
    EXPECT_EQ(copy.root->left->left->left->element.first, 1);
    EXPECT_EQ(copy.allocator, m.allocator);

    KelTestAllocator other;
    IntMap target;
    KelMapConstruct(&target, other.Get());
    InsertAll(&target, {100});
    const size_t failures = keltest::FailEachAllocation(&other, [&](size_t n) {
        if (KelMapAssign(&target, &m) == nullptr) {
            EXPECT_EQ(Contents(&target), (std::vector<std::pair<int, int>>{{100, 1000}})) << n;
            return false;
        }
        return true;
    });
    EXPECT_EQ(failures, 8u);
    CheckTree(&target);
    EXPECT_EQ(Contents(&target), Contents(&m));
    EXPECT_EQ(other.BlocksLive(), 8u);
    EXPECT_EQ(KelMapAssign(&target, &target), &target);
    KelMapDestruct(&target);
    KelMapDestruct(&copy);
}

TEST_F(KelMapTest, SwapWithSameAllocatorRelinksRoots) {
    IntMap n;
    KelMapConstruct(&n, alloc.Get());
    InsertAll(&m, {1, 2, 3});
    InsertAll(&n, {7});
    ASSERT_TRUE(KelMapSwap(&m, &n));
    EXPECT_EQ(m.root->link, &m.root);
    EXPECT_EQ(n.root->link, &n.root);
    // Changes to either map after the swap stay in that map.
    InsertAll(&m, {8, 9});
    KelInt two = 2;
    EXPECT_EQ(KelMapEraseKey(&n, &two), 1u);
    CheckTree(&m);
    CheckTree(&n);
    EXPECT_EQ(Contents(&m), (std::vector<std::pair<int, int>>{{7, 70}, {8, 80}, {9, 90}}));
    EXPECT_EQ(Contents(&n), (std::vector<std::pair<int, int>>{{1, 10}, {3, 30}}));
    KelMapDestruct(&n);
}

// Maps with different allocators swap by copying: each keeps its allocator,
// and nothing is freed unless both copies succeeded.
TEST_F(KelMapTest, SwapWithDifferentAllocatorsCopiesBothOrNothing) {
    KelTestAllocator xAlloc;
    KelTestAllocator yAlloc;
    KelMap_KelString__KelString x;
    KelMap_KelString__KelString y;
    KelMapConstruct(&x, xAlloc.Get());
    KelMapConstruct(&y, yAlloc.Get());
    auto put = [](KelMap_KelString__KelString *map, const char *k, const char *v) {
        KelString ks;
        KelString vs;
        KelPair_KelString__KelString p;
        ASSERT_TRUE(KelStringConstructCStr(&ks, k, map->allocator));
        ASSERT_TRUE(KelStringConstructCStr(&vs, v, map->allocator));
        ASSERT_TRUE(KelPairConstruct(&p, &ks, &vs));
        ASSERT_TRUE(KelMapInsert(map, &p).second);
        KelPairDestruct(&p);
        KelStringDestruct(&ks);
        KelStringDestruct(&vs);
    };
    put(&x, "a", "1");
    put(&x, "b", "2");
    put(&y, "z", "26");
    const auto xBefore = Contents(&x);
    const auto yBefore = Contents(&y);

    // Nodes come from the receiving map's allocator, string texts from the
    // allocator of the strings copied: the swap makes 5 allocations from
    // xAlloc and 4 from yAlloc. Failing any one of them changes nothing.
    struct Case {
        KelTestAllocator *allocator;
        size_t calls;
    };
    for (const Case &c : {Case{&xAlloc, 5}, Case{&yAlloc, 4}}) {
        const size_t failures = keltest::FailEachAllocation(c.allocator, [&](size_t n) {
            if (n > c.calls) {
                return true;  // past this allocator's share: the swap would succeed
            }
            EXPECT_FALSE(KelMapSwap(&x, &y));
            EXPECT_EQ(Contents(&x), xBefore);
            EXPECT_EQ(Contents(&y), yBefore);
            EXPECT_EQ(xAlloc.BlocksLive(), 6u);
            EXPECT_EQ(yAlloc.BlocksLive(), 3u);
            return false;
        });
        EXPECT_EQ(failures, c.calls);
    }

    ASSERT_TRUE(KelMapSwap(&x, &y));
    EXPECT_EQ(Contents(&x), yBefore);
    EXPECT_EQ(Contents(&y), xBefore);
    EXPECT_EQ(x.allocator, xAlloc.Get());
    EXPECT_EQ(y.allocator, yAlloc.Get());
    EXPECT_EQ(xAlloc.BlocksLive(), 5u);  // x's node, and the texts of y's two nodes
    EXPECT_EQ(yAlloc.BlocksLive(), 4u);
    EXPECT_EQ(KelMapSize(&x), 1u);
    EXPECT_EQ(KelMapSize(&y), 2u);
    EXPECT_EQ(x.root->link, &x.root);
    CheckTree(&x);
    CheckTree(&y);
    KelMapDestruct(&x);
    KelMapDestruct(&y);
}

TEST_F(KelMapTest, FailedInsertLeavesTheMapUnchanged) {
    KelMap_KelString__KelString s;
    KelMapConstruct(&s, alloc.Get());
    KelString k;
    ASSERT_TRUE(KelStringConstructCStr(&k, "key", alloc.Get()));
    KelPair_KelString__KelString p;
    ASSERT_TRUE(KelPairConstruct(&p, &k, &k));
    const size_t blocks = alloc.BlocksLive();
    for (size_t n = 1; n <= 3; ++n) {  // the node, the key, the value
        alloc.FailNth(n);
        auto r = KelMapInsert(&s, &p);
        EXPECT_TRUE(KelMapIteratorIsExceptional(r.first));
        EXPECT_FALSE(r.second);
        EXPECT_TRUE(KelMapEmpty(&s));
        EXPECT_EQ(alloc.BlocksLive(), blocks);
    }
    alloc.FailNone();
    EXPECT_TRUE(KelMapInsert(&s, &p).second);
    alloc.SetMaxSize(sizeof(KelMapNode<KelString, KelString>) - 1);
    const size_t calls = alloc.AllocationCalls();
    KelMap_KelString__KelString copy;
    EXPECT_EQ(KelMapConstructCopy(&copy, &s), nullptr);
    EXPECT_EQ(alloc.AllocationCalls(), calls);
    alloc.SetMaxSize(kelSizeTMax);
    KelMapDestruct(&s);
    KelPairDestruct(&p);
    KelStringDestruct(&k);
}

}  // namespace
