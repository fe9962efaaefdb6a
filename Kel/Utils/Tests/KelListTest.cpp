/*
 * Tests a doubly linked list whose end marker is the list object itself, and a pair type that can
 * be an element of lists and vectors. Integer lists show order, links and node identity, while
 * string elements add a second allocation that can fail after the node's. The tests arm the
 * allocator to fail at a chosen request and then check what the container reports and still holds.
 * Lists, pairs and strings have no automatic cleanup here: whatever is constructed must be
 * destructed while its allocator is still alive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelList.h"
#include "Kel/Utils/KelPair.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelVector.h"

namespace {

using IntList = KelList<KelInt>;
using StringList = KelList<KelString>;
using StringIntPair = KelPair<KelString, KelInt>;

// Walks the next links from begin to end. It says nothing about the prev links, so tests that
// relink nodes also call ReverseContents.
std::vector<int> Contents(const IntList *l) {
    std::vector<int> out;
    for (auto it = KelListBeginConst(l); !KelListConstIteratorEqual(it, KelListEndConst(l));
         KelListConstIteratorIncrement(&it)) {
        out.push_back(*KelListConstIteratorContentOf(it));
    }
    return out;
}

// Walks the prev links, which a faulty splice or swap could leave broken while the forward walk
// still looks right.
std::vector<int> ReverseContents(IntList *l) {
    std::vector<int> out;
    for (auto it = KelListRBegin(l); !KelListReverseIteratorEqual(it, KelListREnd(l));
         KelListReverseIteratorIncrement(&it)) {
        out.push_back(*KelListReverseIteratorContentOf(it));
    }
    return out;
}

std::vector<std::string> Contents(const StringList *l) {
    std::vector<std::string> out;
    for (auto it = KelListBeginConst(l); !KelListConstIteratorEqual(it, KelListEndConst(l));
         KelListConstIteratorIncrement(&it)) {
        out.push_back(KelStringGetCStr(KelListConstIteratorContentOf(it)));
    }
    return out;
}

// Appends and does not clear first, so filling a list twice makes it longer. It returns void
// because gtest's ASSERT macros need that, and a failed assertion leaves this helper but not the
// calling test.
void Fill(IntList *l, std::initializer_list<int> values) {
    for (int v : values) {
        KelInt x = v;
        ASSERT_TRUE(KelListPushBack(l, &x));
    }
}

class KelListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KelListConstructDefault(&a, alloc.Get());
        KelListConstructDefault(&b, alloc.Get());
    }
    // The lists may still hold elements when a test ends. Each must by then be back on an
    // allocator that is still alive, which matters for tests that swap allocators.
    void TearDown() override {
        KelListDestruct(&a);
        KelListDestruct(&b);
    }
    // Three strings from the allocator, so that copies of them can be made to fail.
    void FillStrings(StringList *l, std::initializer_list<const char *> texts) {
        for (const char *t : texts) {
            KelString s;
            ASSERT_TRUE(KelStringConstructCStr(&s, t, alloc.Get()));
            ASSERT_TRUE(KelListPushBack(l, &s));
            // The list holds its own copy of the text, so the local string is given back. An
            // element therefore costs two blocks, a node and a text.
            KelStringDestruct(&s);
        }
    }

    KelTestAllocator alloc;
    IntList a;
    IntList b;
};

TEST_F(KelListTest, EmptyListIsItsOwnSentinel) {
    EXPECT_TRUE(KelListIteratorEqual(KelListBegin(&a), KelListEnd(&a)));
    EXPECT_TRUE(KelListReverseIteratorEqual(KelListRBegin(&a), KelListREnd(&a)));
    // With no elements the reverse start is the list object itself, seen as a link.
    EXPECT_EQ(KelListRBegin(&a).node, static_cast<KelListLink *>(&a));
    EXPECT_TRUE(KelListEmpty(&a));
    EXPECT_EQ(KelListSize(&a), 0u);
    EXPECT_EQ(KelListGetNodeSize(&a), sizeof(KelListNode<KelInt>));
    EXPECT_EQ(KelListMaxSize(&a), kelSizeTMax);

    KelInt x = 7;
    ASSERT_TRUE(KelListPushFront(&a, &x));
    EXPECT_EQ(KelListFront(&a), KelListBack(&a));
    EXPECT_EQ(*KelListFront(&a), 7);
    EXPECT_EQ(alloc.SizeOf(KelListBegin(&a).node), sizeof(KelListNode<KelInt>));
}

TEST_F(KelListTest, InsertEraseAndBothDirections) {
    Fill(&a, {1, 2, 4});
    KelListIterator<KelInt> pos = KelListBegin(&a);
    KelListIteratorIncrement(&pos);
    KelListIteratorIncrement(&pos);  // at 4
    KelInt three = 3;
    // Inserts in front of the position and returns the new element, while erasing below returns
    // the element after the removed one.
    KelListIterator<KelInt> added = KelListInsert(&a, pos, &three);
    EXPECT_EQ(*KelListIteratorContentOf(added), 3);
    KelInt zero = 0;
    ASSERT_TRUE(KelListPushFront(&a, &zero));
    EXPECT_EQ(Contents(&a), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ReverseContents(&a), (std::vector<int>{4, 3, 2, 1, 0}));

    KelListIterator<KelInt> next = KelListErase(&a, added);
    EXPECT_EQ(*KelListIteratorContentOf(next), 4);
    KelListPopFront(&a);
    KelListPopBack(&a);
    EXPECT_EQ(Contents(&a), (std::vector<int>{1, 2}));

    KelInt nine = 9;
    ASSERT_TRUE(KelListInsertN(&a, KelListEnd(&a), 2, &nine));
    ASSERT_TRUE(KelListInsertRange(&b, KelListEnd(&b), KelListBegin(&a), KelListEnd(&a)));
    EXPECT_EQ(Contents(&b), (std::vector<int>{1, 2, 9, 9}));
    KelListIterator<KelInt> last = KelListEnd(&b);
    // The end position is the list itself and not a node, so it stays valid when every element is
    // erased, and the call returns it.
    EXPECT_TRUE(KelListIteratorEqual(KelListEraseRange(&b, KelListBegin(&b), last), last));
    EXPECT_TRUE(KelListEmpty(&b));
}

// Shrinking cuts from the back, growing appends copies of the fill value, and an equal size
// changes nothing.
TEST_F(KelListTest, Resize) {
    struct Case {
        std::initializer_list<int> before;
        KelSizeT n;
        std::vector<int> after;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5}, 2, {1, 2}},
        {{1, 2}, 5, {1, 2, 8, 8, 8}},
        {{1, 2, 3}, 3, {1, 2, 3}},
        {{}, 2, {8, 8}},
        {{1, 2}, 0, {}},
    };
    for (const Case &c : cases) {
        // The same list serves all cases, so the previous elements have to go first.
        KelListClear(&a);
        Fill(&a, c.before);
        KelInt fill = 8;
        EXPECT_TRUE(KelListResize(&a, c.n, &fill));
        EXPECT_EQ(Contents(&a), c.after) << "resize to " << c.n;
    }
}

TEST_F(KelListTest, SpliceMovesNodesWithoutCopying) {
    Fill(&a, {1, 2, 3});
    Fill(&b, {7, 8});
    // The address of the first node and the number of allocations show later that the splice moved
    // nodes and did not copy elements.
    KelListLink *firstNode = KelListBegin(&a).node;
    const size_t allocations = alloc.Allocations();

    // The whole range into another list, in front of its second element.
    KelListIterator<KelInt> pos = KelListBegin(&b);
    KelListIteratorIncrement(&pos);
    // The end of the source range is the list a itself, which must stay behind as an empty list
    // while its three nodes go in front of 8.
    KelListSplice(&b, pos, &a, KelListBegin(&a), KelListEnd(&a));
    EXPECT_TRUE(KelListEmpty(&a));
    EXPECT_EQ(Contents(&a), std::vector<int>{});
    EXPECT_EQ(Contents(&b), (std::vector<int>{7, 1, 2, 3, 8}));
    EXPECT_EQ(ReverseContents(&b), (std::vector<int>{8, 3, 2, 1, 7}));
    KelListIterator<KelInt> second = KelListBegin(&b);
    KelListIteratorIncrement(&second);
    EXPECT_EQ(second.node, firstNode);
    EXPECT_EQ(alloc.Allocations(), allocations);

    // Within one list: [1, 2, 3) to the front.
    KelListIterator<KelInt> three = second;
    KelListIteratorIncrement(&three);
    KelListIteratorIncrement(&three);
    // Positions stay with their nodes across a splice, so second still names 1 and three still
    // names 3 after the move from the other list. Taking [1, 2] to the front turns 7, 1, 2, 3, 8
    // into 1, 2, 7, 3, 8.
    KelListSplice(&b, KelListBegin(&b), &b, second, three);
    EXPECT_EQ(Contents(&b), (std::vector<int>{1, 2, 7, 3, 8}));

    // A range spliced in front of its own end stays where it is.
    KelListSplice(&b, three, &b, KelListBegin(&b), three);
    EXPECT_EQ(Contents(&b), (std::vector<int>{1, 2, 7, 3, 8}));
    EXPECT_EQ(ReverseContents(&b), (std::vector<int>{8, 3, 7, 2, 1}));

    // One node: to the end, and no-ops at itself and at its successor.
    KelListSpliceOne(&b, KelListEnd(&b), &b, KelListBegin(&b));
    EXPECT_EQ(Contents(&b), (std::vector<int>{2, 7, 3, 8, 1}));
    KelListIterator<KelInt> seven = KelListBegin(&b);
    KelListIteratorIncrement(&seven);
    KelListSpliceOne(&b, seven, &b, seven);
    // The begin node 2 already stands in front of 7, so this asks for the place it has. Relinking
    // it without that check could tie the node to itself.
    KelListSpliceOne(&b, seven, &b, KelListBegin(&b));
    EXPECT_EQ(Contents(&b), (std::vector<int>{2, 7, 3, 8, 1}));
    KelListSpliceOne(&a, KelListEnd(&a), &b, seven);
    EXPECT_EQ(Contents(&a), (std::vector<int>{7}));
    EXPECT_EQ(Contents(&b), (std::vector<int>{2, 3, 8, 1}));
}

TEST_F(KelListTest, SpliceAssertsOnDifferentAllocators) {
    KelTestAllocator other;
    IntList c;
    KelListConstructDefault(&c, other.Get());
    Fill(&a, {1});
    // The statement runs in a child process that dies, so the lists of this test are unchanged
    // afterwards. Nodes go back to the allocator of the list that holds them, and moving them
    // between lists with different allocators would break that.
    EXPECT_DEATH(KelListSplice(&c, KelListEnd(&c), &a, KelListBegin(&a), KelListEnd(&a)),
                 "Assertion failed: \\(l_->allocator == src_->allocator\\), function KelListSplice");
    // The message names KelListSplice here too, so the single-node form has to reach the same
    // assertion.
    EXPECT_DEATH(KelListSpliceOne(&c, KelListEnd(&c), &a, KelListBegin(&a)),
                 "Assertion failed: \\(l_->allocator == src_->allocator\\), function KelListSplice");
}

TEST_F(KelListTest, SwapRelinksSentinelsAndAllocators) {
    KelTestAllocator other;
    IntList c;
    KelListConstructDefault(&c, other.Get());
    Fill(&a, {1, 2, 3});
    // The end marker lives inside each list object, so swapping pointers is not enough: the first
    // and last nodes must be linked to their new owner. A list that becomes empty must point to
    // itself, or a walk over it would run into the other list's nodes.
    EXPECT_TRUE(KelListSwap(&c, &a));  // c was empty
    EXPECT_TRUE(KelListEmpty(&a));
    EXPECT_EQ(a.next, static_cast<KelListLink *>(&a));
    EXPECT_EQ(a.prev, static_cast<KelListLink *>(&a));
    EXPECT_EQ(Contents(&c), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ReverseContents(&c), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(c.allocator, alloc.Get());
    EXPECT_EQ(a.allocator, other.Get());

    Fill(&a, {9});
    // This second swap also brings a back to the fixture's allocator. The local allocator ends
    // with this test, before TearDown destructs a, so a must not keep the node that came from it.
    EXPECT_TRUE(KelListSwap(&a, &c));
    EXPECT_EQ(Contents(&a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Contents(&c), (std::vector<int>{9}));
    EXPECT_EQ(ReverseContents(&c), (std::vector<int>{9}));
    KelListDestruct(&c);  // the node came from other
}

// Less is lexicographic: the first difference decides, so {1, 3} is less than {2} although it is
// longer, and a proper prefix is less than the longer list.
TEST_F(KelListTest, EqualAndLess) {
    struct Case {
        std::initializer_list<int> x, y;
        bool equal, less;
    };
    const Case cases[] = {
        {{1, 2}, {1, 2, 3}, false, true},
        {{1, 2, 3}, {1, 2}, false, false},
        {{1, 2}, {1, 2}, true, false},
        {{1, 3}, {2}, false, true},
        {{}, {}, true, false},
        {{}, {0}, false, true},
    };
    for (const Case &c : cases) {
        KelListClear(&a);
        KelListClear(&b);
        Fill(&a, c.x);
        Fill(&b, c.y);
        EXPECT_EQ(KelListEqual(&a, &b), c.equal);
        EXPECT_EQ(KelListLess(&a, &b), c.less);
    }
}

TEST_F(KelListTest, AssignReusesNodesAndTrims) {
    Fill(&a, {1, 2, 3, 4});
    Fill(&b, {5, 6});
    KelListLink *first = KelListBegin(&a).node;
    // Values are assigned over existing nodes and the surplus is erased, so the first node keeps
    // its address. When the source is longer, as after the next Fill, the missing elements are
    // appended. Assigning a list to itself must leave it as it is.
    EXPECT_EQ(KelListAssign(&a, &b), &a);
    EXPECT_EQ(Contents(&a), (std::vector<int>{5, 6}));
    EXPECT_EQ(KelListBegin(&a).node, first);
    Fill(&b, {7, 8});
    EXPECT_EQ(KelListAssign(&a, &b), &a);
    EXPECT_EQ(Contents(&a), (std::vector<int>{5, 6, 7, 8}));
    EXPECT_EQ(KelListAssign(&a, &a), &a);
    EXPECT_EQ(Contents(&a), (std::vector<int>{5, 6, 7, 8}));
}

// Every allocation of a copy can fail: the constructors undo themselves, the
// insertions report the failure and keep what they did before.
TEST_F(KelListTest, FailedCopiesAreReportedAndUndone) {
    StringList src;
    KelListConstructDefault(&src, alloc.Get());
    FillStrings(&src, {"alpha", "beta", "gamma"});

    // Six allocations (three nodes, three texts): fail each in turn.
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t n) {
        StringList copy;
        if (KelListConstructCopy(&copy, &src) == nullptr) {
            EXPECT_TRUE(KelListEmpty(&copy)) << n;
            return false;
        }
        KelListDestruct(&copy);
        return true;
    });
    EXPECT_EQ(failures, 6u);
    // At this point src holds its six blocks. Everything made later is destructed again, so once
    // src is gone exactly six fewer must be live.
    const size_t blocks = alloc.BlocksLive();

    StringList dst;
    KelListConstructDefault(&dst, alloc.Get());
    FillStrings(&dst, {"x"});
    alloc.FailNth(1);  // the text assigned over "x"
    EXPECT_EQ(KelListAssign(&dst, &src), nullptr);
    // The text "alpha" now fits into the first node and the next request fails. The assignment
    // reports the failure but keeps what it has done, so dst holds "alpha" and not its old "x".
    alloc.FailNth(2);  // the first appended node
    EXPECT_EQ(KelListAssign(&dst, &src), nullptr);
    alloc.FailNone();
    EXPECT_EQ(Contents(&dst), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(KelListAssign(&dst, &src), &dst);
    EXPECT_EQ(Contents(&dst), (std::vector<std::string>{"alpha", "beta", "gamma"}));

    KelString s;
    ASSERT_TRUE(KelStringConstructCStr(&s, "delta", alloc.Get()));
    for (size_t n = 1; n <= 2; ++n) {  // the node, then the text
        alloc.FailNth(n);
        EXPECT_FALSE(KelListPushBack(&dst, &s));
        alloc.FailNth(n);
        // Insert returns a position and has no bool to report with, so a failure comes back as a
        // special iterator.
        EXPECT_TRUE(KelListIteratorIsExceptional(KelListInsert(&dst, KelListBegin(&dst), &s)));
        alloc.FailNth(n);
        EXPECT_FALSE(KelListInsertN(&dst, KelListBegin(&dst), 2, &s));
        EXPECT_EQ(KelListSize(&dst), 3u);
        // Growing from 3 to 5 takes four allocations, a node and a text for each element. Numbers
        // 3 and 4 belong to the second element, so the size ends at 4, and the pop below restores
        // 3 for the next pass.
        alloc.FailNth(2 + n);  // the second copy fails, the first stays
        EXPECT_FALSE(KelListResize(&dst, 5, &s));
        alloc.FailNone();
        EXPECT_EQ(KelListSize(&dst), 4u);
        KelListPopBack(&dst);
    }
    KelStringDestruct(&s);
    KelListDestruct(&dst);
    KelListDestruct(&src);
    EXPECT_EQ(alloc.BlocksLive(), blocks - 6);
}

TEST_F(KelListTest, NodeAboveMaxSizeIsNotRequested) {
    // One byte below the node size. The list has to compare the limit before it asks, which the
    // unchanged number of calls proves.
    alloc.SetMaxSize(sizeof(KelListNode<KelInt>) - 1);
    KelInt x = 1;
    const size_t calls = alloc.AllocationCalls();
    EXPECT_FALSE(KelListPushBack(&a, &x));
    EXPECT_EQ(alloc.AllocationCalls(), calls);
    // The fixture destructs b later, so the failed constructor must leave it in a state that can
    // be destructed.
    EXPECT_EQ(KelListConstructN(&b, 3, &x, alloc.Get()), nullptr);
}

// ---- pairs ----

class KelPairTest : public ::testing::Test {
  protected:
    // Builds a pair that owns its own copy of the text, and the caller has to destruct it. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    StringIntPair Make(const char *text, KelInt n) {
        KelString s;
        StringIntPair p;
        EXPECT_TRUE(KelStringConstructCStr(&s, text, alloc.Get()));
        EXPECT_TRUE(KelPairConstruct(&p, &s, &n));
        KelStringDestruct(&s);
        return p;
    }
    KelTestAllocator alloc;
};

TEST_F(KelPairTest, LessDecidesByFirstThenSecond) {
    struct Case {
        const char *aText;
        KelInt aValue;
        const char *bText;
        KelInt bValue;
        bool less;
    };
    const Case cases[] = {
        {"x", 2, "x", 3, true},  {"x", 3, "x", 2, false}, {"x", 2, "x", 2, false},
        {"b", 1, "a", 9, false}, {"a", 9, "b", 1, true},
    };
    for (const Case &c : cases) {
        StringIntPair a = Make(c.aText, c.aValue);
        StringIntPair b = Make(c.bText, c.bValue);
        EXPECT_EQ(KelPairLess(&a, &b), c.less) << c.aText << c.aValue << " < " << c.bText << c.bValue;
        EXPECT_EQ(KelElementTraits<StringIntPair>::Less(&a, &b), c.less);
        // Equality must agree with the order: two pairs are equal exactly when neither is less
        // than the other.
        EXPECT_EQ(KelPairEqual(&a, &b), !c.less && !KelPairLess(&b, &a));
        KelPairDestruct(&a);
        KelPairDestruct(&b);
    }
}

TEST_F(KelPairTest, CopyAssignAndSwap) {
    StringIntPair a = Make("left", 1);
    StringIntPair b = Make("right", 2);
    KelPairSwap(&a, &b);
    EXPECT_STREQ(KelStringGetCStr(&a.first), "right");
    EXPECT_EQ(a.second, 2);
    EXPECT_STREQ(KelStringGetCStr(&b.first), "left");

    StringIntPair c;
    alloc.FailNth(1);
    // A failed copy leaves nothing in c to destruct, so the same object can be constructed again
    // further down.
    EXPECT_EQ(KelPairConstructCopy(&c, &a), nullptr);
    alloc.FailNth(1);  // "right" does not fit the storage of "left"
    // A failed assignment must leave b usable, as it is assigned again and destructed below.
    EXPECT_EQ(KelPairAssign(&b, &a), nullptr);
    alloc.FailNone();
    ASSERT_EQ(KelPairConstructCopy(&c, &a), &c);
    EXPECT_TRUE(KelPairEqual(&c, &a));
    EXPECT_EQ(KelPairAssign(&b, &a), &b);
    EXPECT_TRUE(KelPairEqual(&b, &a));
    KelPairDestruct(&a);
    KelPairDestruct(&b);
    KelPairDestruct(&c);
}

// A failed second member copy destroys the first one again.
TEST_F(KelPairTest, ConstructUndoesTheFirstMember) {
    KelString s1;
    KelString s2;
    ASSERT_TRUE(KelStringConstructCStr(&s1, "one", alloc.Get()));
    ASSERT_TRUE(KelStringConstructCStr(&s2, "two", alloc.Get()));
    KelPair<KelString, KelString> p;
    const size_t blocks = alloc.BlocksLive();
    // The first string is copied before the second allocation fails. The pair then has to give
    // that copy back, or one more block would be live than before.
    alloc.FailNth(2);
    EXPECT_EQ(KelPairConstruct(&p, &s1, &s2), nullptr);
    EXPECT_EQ(alloc.BlocksLive(), blocks);
    KelStringDestruct(&s1);
    KelStringDestruct(&s2);
}

// Pairs are elements of the other families through their element contract.
TEST_F(KelPairTest, PairsAsVectorAndListElements) {
    StringIntPair p = Make("k", 5);
    KelVector<StringIntPair> v;
    KelVectorConstructDefault(&v, alloc.Get());
    ASSERT_TRUE(KelVectorPushBack(&v, &p));
    // The storage already has room for a second pair, so the first request is the text. The vector
    // must count the new element after its copy has succeeded, which leaves the size at 1.
    alloc.FailNth(1);  // the text of the copy (the storage has room)
    EXPECT_FALSE(KelVectorPushBack(&v, &p));
    alloc.FailNone();
    EXPECT_EQ(KelVectorSize(&v), 1u);
    EXPECT_TRUE(KelPairEqual(KelVectorAt(&v, 0), &p));

    KelList<StringIntPair> l;
    KelListConstructDefault(&l, alloc.Get());
    alloc.FailNth(2);  // the node succeeds, the text copy fails
    EXPECT_FALSE(KelListPushBack(&l, &p));
    alloc.FailNone();
    // The node was allocated before the text failed, yet the list must not show a half-built
    // element.
    EXPECT_TRUE(KelListEmpty(&l));
    ASSERT_TRUE(KelListPushBack(&l, &p));
    EXPECT_TRUE(KelPairEqual(KelListFront(&l), &p));

    KelListDestruct(&l);
    KelVectorDestruct(&v);
    KelPairDestruct(&p);
}

}  // namespace
