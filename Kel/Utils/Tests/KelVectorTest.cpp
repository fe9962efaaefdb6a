/*
 * Exercises the vector code through elements and allocators that can be told to fail, and checks
 * contents, capacity, storage address and live block count after each operation. TestItem reports
 * to file-wide counters: a test fills a vector, arms copiesUntilFailure or the allocator, runs one
 * operation, disarms, and then inspects the result. The fixture resets the counters before each
 * test and afterwards demands that constructions and destructions balance, so a test must destruct
 * its vectors before it ends. Strings stand in for TestItem where elements need memory of their
 * own, and plain integers where only sizes and order matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelPointerVector.h"
#include "Kel/Utils/KelStringVector.h"
#include "Kel/Utils/KelUintVector.h"
#include "Kel/Utils/KelVector.h"

// An element whose copies can be made to fail, that counts live instances
// and catches destruction of slots that hold no element.
namespace {

// A slot carries kLive while it holds an element and kDead once destructed, so a second destruct
// or a copy from a dead slot is reported where it happens.
constexpr unsigned kLive = 0x11FE11FEu;
constexpr unsigned kDead = 0xDEADDEADu;

// Raised by TestItemConstructCopy and lowered by TestItemDestruct. Items from MakeItem are not
// counted, so locals made with it need no destruct.
int liveItems = 0;
// Construction and assignment share this countdown. Set to 3, it lets two copies pass and fails
// the third; the copy after that takes it from 0 to -1, which switches it off, so one arming gives
// one failure.
int copiesUntilFailure = -1;  // the copy that brings this to 0 fails; negative: never
// Counts successful copy constructions only; assignments and swaps leave it alone.
int copiesMade = 0;

struct TestItem {
    int value;
    unsigned magic;
};

TestItem MakeItem(int value) { return TestItem{value, kLive}; }

// Returns null to signal failure, before dst or the counters are touched, so a failed slot must
// not be destructed. The old contents of dst are not checked, because it is raw memory at this
// point.
TestItem *TestItemConstructCopy(TestItem *dst, const TestItem *src) {
    EXPECT_EQ(src->magic, kLive) << "copy from a slot without an element";
    if (copiesUntilFailure >= 0 && --copiesUntilFailure == 0) {
        return nullptr;
    }
    ++copiesMade;
    dst->value = src->value;
    dst->magic = kLive;
    ++liveItems;
    return dst;
}
void TestItemDestruct(TestItem *v) {
    EXPECT_EQ(v->magic, kLive) << "destruct of a slot without an element";
    v->magic = kDead;
    --liveItems;
}
// Overwrites an element that already exists, so liveItems and magic stay as they are. On failure
// dst keeps its old value.
TestItem *TestItemAssign(TestItem *dst, const TestItem *src) {
    if (copiesUntilFailure >= 0 && --copiesUntilFailure == 0) {
        return nullptr;
    }
    dst->value = src->value;
    return dst;
}
KelBool TestItemEqual(const TestItem *a, const TestItem *b) { return a->value == b->value; }
KelBool TestItemLess(const TestItem *a, const TestItem *b) { return a->value < b->value; }
// Swapping cannot fail and does not move the countdown, so only copies and assignments are
// numbered in the failure tests. Both sides are checked to be live, which is why exchanging value
// alone is enough.
void TestItemSwap(TestItem *a, TestItem *b) {
    EXPECT_EQ(a->magic, kLive);
    EXPECT_EQ(b->magic, kLive);
    const int t = a->value;
    a->value = b->value;
    b->value = t;
}

}  // namespace

// Nothing in these tests calls the TestItem functions by name; the vector code reaches them
// through these macros, so renaming one of them affects this step.
KEL_ELEMENT_TRAITS_ORDERED(TestItem);
KEL_VECTOR_INSTANCE(TestItem);

namespace {

using Values = std::vector<int>;

template <typename T>
Values ValuesOf(const KelVector<T> *v) {
    // The loop also covers a vector without storage, where begin and end are both null and the
    // result is empty.
    Values out;
    for (const T *e = v->begin; e != v->end; ++e) {
        // The branch not taken is never instantiated, so integer elements compile although they
        // have no value member.
        if constexpr (std::is_same_v<T, TestItem>) {
            out.push_back(e->value);
        } else {
            out.push_back(static_cast<int>(*e));
        }
    }
    return out;
}

// Gives each test a fresh allocator and counters set back to their start, since the counters are
// globals that outlive a single fixture.
class KelVectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        liveItems = 0;
        copiesUntilFailure = -1;
        copiesMade = 0;
    }
    // A positive count means elements were leaked, a negative one that some were destructed more
    // often than constructed.
    void TearDown() override { EXPECT_EQ(liveItems, 0) << "elements leaked or destroyed twice"; }

    // A TestItem vector holding values, with at least the given capacity.
    void Fill(KelVector_TestItem *v, const Values &values, KelSizeT capacity) {
        // Reserving first means that the pushes do not grow the vector as long as capacity covers
        // the values, so the caller gets exactly the capacity it asked for. Each push copies one
        // element, so failures have to be armed after this call.
        KelVectorConstructDefault(v, alloc.Get());
        ASSERT_TRUE(KelVectorReserve(v, capacity));
        for (int value : values) {
            TestItem item = MakeItem(value);
            ASSERT_TRUE(KelVectorPushBack(v, &item));
        }
    }
    // The same for plain integers. With no values and capacity 0 the vector ends up without
    // storage, which GrowthRules uses for its empty cases.
    void Fill(KelVector_KelUint *v, const Values &values, KelSizeT capacity) {
        KelVectorConstructDefault(v, alloc.Get());
        ASSERT_TRUE(KelVectorReserve(v, capacity));
        for (int value : values) {
            KelUint u = static_cast<KelUint>(value);
            ASSERT_TRUE(KelVectorPushBack(v, &u));
        }
    }

    KelTestAllocator alloc;
};

TEST_F(KelVectorTest, PushBackDoublesFromTwo) {
    KelVector_KelUint v;
    KelVectorConstructDefault(&v, alloc.Get());
    EXPECT_EQ(v.begin, nullptr);
    std::vector<KelSizeT> capacities;
    for (KelUint i = 0; i < 9; ++i) {
        ASSERT_TRUE(KelVectorPushBack(&v, &i));
        capacities.push_back(KelVectorCapacity(&v));
    }
    // The first push makes room for 2. The third, fifth and ninth push find the vector full and
    // double it, to 4, 8 and 16.
    EXPECT_EQ(capacities, (std::vector<KelSizeT>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
    EXPECT_EQ(ValuesOf(&v), (Values{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // A single live block shows that each smaller block was given back when its replacement took
    // over.
    EXPECT_EQ(alloc.BlocksLive(), 1u);
    EXPECT_EQ(alloc.BytesLive(), 16 * sizeof(KelUint));
    KelVectorDestruct(&v);
}

// Capacity rules of the growing operations.
TEST_F(KelVectorTest, GrowthRules) {
    // The rows pin different rules. Inserting without storage reserves twice the count (3 gives 6,
    // 1 gives 2); with storage the capacity doubles, or grows to hold the result when doubling is
    // too little (4 + 10 = 14). Reserve is exact. Resize from a full 4 to 10 ends at 14, the old
    // capacity plus the requested size, not at 10.
    struct Case {
        const char *name;
        int size;
        KelSizeT capacity;  // 0: no storage
        // Positions such as v->begin are read inside the function because the vector is built only
        // when the case runs.
        std::function<KelBool(KelVector_KelUint *)> op;
        KelSizeT expectedCapacity;
        KelSizeT expectedSize;
    };
    const KelUint seven = 7;
    const KelUint range[3] = {1, 2, 3};
    const Case cases[] = {
        {"InsertN 3 without storage", 0, 0, [&](auto *v) { return KelVectorInsertN(v, v->begin, 3, &seven); }, 6, 3},
        {"InsertN 10 into full 4", 4, 4, [&](auto *v) { return KelVectorInsertN(v, v->begin, 10, &seven); }, 14, 14},
        {"InsertN 1 into full 4", 4, 4, [&](auto *v) { return KelVectorInsertN(v, v->end, 1, &seven); }, 8, 5},
        {"InsertN with room", 2, 8, [&](auto *v) { return KelVectorInsertN(v, v->begin + 1, 3, &seven); }, 8, 5},
        {"InsertN 0", 0, 0, [&](auto *v) { return KelVectorInsertN(v, v->begin, 0, &seven); }, 0, 0},
        {"InsertRange 3 into 2 of 4", 2, 4, [&](auto *v) { return KelVectorInsertRange(v, v->end, range, range + 3); },
         8, 5},
        {"InsertRange empty", 0, 0, [&](auto *v) { return KelVectorInsertRange(v, v->begin, range, range); }, 0, 0},
        {"Insert without storage", 0, 0, [&](auto *v) { return KelVectorInsert(v, v->begin, &seven) != nullptr; }, 2,
         1},
        {"Insert into full 3", 3, 3, [&](auto *v) { return KelVectorInsert(v, v->begin, &seven) != nullptr; }, 6, 4},
        {"Resize 5 without storage", 0, 0, [&](auto *v) { return KelVectorResize(v, 5, &seven); }, 5, 5},
        {"Resize 10 of full 4", 4, 4, [&](auto *v) { return KelVectorResize(v, 10, &seven); }, 14, 10},
        {"Resize down keeps storage", 4, 4, [&](auto *v) { return KelVectorResize(v, 1, &seven); }, 4, 1},
        {"Reserve below capacity", 2, 8, [&](auto *v) { return KelVectorReserve(v, 3); }, 8, 2},
        {"Reserve above capacity", 2, 4, [&](auto *v) { return KelVectorReserve(v, 7); }, 7, 2},
        {"Reserve 0 without storage", 0, 0, [&](auto *v) { return KelVectorReserve(v, 0); }, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelVector_KelUint v;
        Values initial;
        for (int i = 0; i < c.size; ++i) {
            initial.push_back(100 + i);
        }
        Fill(&v, initial, c.capacity);
        // Checks the starting point: if Fill left another capacity, the expected growth would mean
        // nothing.
        ASSERT_EQ(KelVectorCapacity(&v), c.capacity);
        EXPECT_TRUE(c.op(&v));
        EXPECT_EQ(KelVectorCapacity(&v), c.expectedCapacity);
        EXPECT_EQ(KelVectorSize(&v), c.expectedSize);
        // Holds both ways: no capacity means no block, and any capacity means there is one.
        EXPECT_EQ(c.expectedCapacity == 0, v.begin == nullptr);
        if (v.begin != nullptr) {
            // The block is exactly as large as the capacity says, with no hidden extra space.
            EXPECT_EQ(alloc.SizeOf(v.begin), c.expectedCapacity * sizeof(KelUint));
        }
        KelVectorDestruct(&v);
    }
}

// Insertions and removals at every position against std::vector.
TEST_F(KelVectorTest, ModifiersMatchStdVector) {
    const Values start = {10, 11, 12, 13, 14};
    // Starting full at 5, the first insert has to reallocate. With room for 20, even the largest
    // size reached, 5 + 1 + 2 + 3 = 11, fits and elements are only shifted.
    for (KelSizeT capacity : {KelSizeT{5}, KelSizeT{20}}) {  // reallocating and shifting paths
        for (KelSizeT pos = 0; pos <= start.size(); ++pos) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + " pos " + std::to_string(pos));
            KelVector_TestItem v;
            Fill(&v, start, capacity);
            Values oracle = start;
            TestItem item = MakeItem(99);

            // Positions are computed from v.begin anew for each call, since the call before may
            // have moved the storage. With pos equal to the size this inserts at the end.
            TestItem *at = KelVectorInsert(&v, v.begin + pos, &item);
            oracle.insert(oracle.begin() + pos, 99);
            ASSERT_NE(at, nullptr);
            // The returned pointer must lie in the current block, not in the one that was
            // replaced.
            EXPECT_EQ(at, v.begin + pos);
            EXPECT_EQ(ValuesOf(&v), oracle);

            item.value = 7;
            ASSERT_TRUE(KelVectorInsertN(&v, v.begin + pos, 2, &item));
            oracle.insert(oracle.begin() + pos, 2, 7);
            EXPECT_EQ(ValuesOf(&v), oracle);

            const TestItem range[3] = {MakeItem(1), MakeItem(2), MakeItem(3)};
            ASSERT_TRUE(KelVectorInsertRange(&v, v.begin + pos, range, range + 3));
            oracle.insert(oracle.begin() + pos, {1, 2, 3});
            EXPECT_EQ(ValuesOf(&v), oracle);

            // Valid even for the last pos, because the insertions above have put elements there;
            // it removes the 1 that was just inserted. The result points at the element that moved
            // into the gap.
            EXPECT_EQ(KelVectorErase(&v, v.begin + pos), v.begin + pos);
            oracle.erase(oracle.begin() + pos);
            EXPECT_EQ(ValuesOf(&v), oracle);
            KelVectorDestruct(&v);
        }
    }
}

TEST_F(KelVectorTest, EraseRange) {
    const Values start = {0, 1, 2, 3, 4, 5};
    // Covers empty ranges at the front, in the middle and at the end, the whole vector, and cuts
    // that do or do not leave a tail to move down.
    const std::pair<int, int> ranges[] = {{0, 0}, {2, 2}, {6, 6}, {0, 6}, {0, 1}, {5, 6}, {1, 4}, {2, 6}, {0, 5}};
    for (auto [first, last] : ranges) {
        SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
        KelVector_TestItem v;
        Fill(&v, start, 6);
        TestItem *result = KelVectorEraseRange(&v, v.begin + first, v.begin + last);
        // Erasing does not move the storage, so the result is the original start position, which
        // equals end when no tail remains.
        EXPECT_EQ(result, v.begin + first);
        Values oracle = start;
        oracle.erase(oracle.begin() + first, oracle.begin() + last);
        EXPECT_EQ(ValuesOf(&v), oracle);
        EXPECT_EQ(KelVectorCapacity(&v), 6u);
        KelVectorDestruct(&v);
    }
}

TEST_F(KelVectorTest, EmptyConstructionHasNoStorage) {
    KelVector_KelUint v;
    const KelUint one = 1;
    // The same variable is constructed twice with no destruct in between, which leaks nothing
    // because an empty construction takes no memory.
    ASSERT_EQ(KelVectorConstructN(&v, 0, &one, alloc.Get()), &v);
    EXPECT_TRUE(v.begin == nullptr && v.end == nullptr && v.capacityEnd == nullptr);
    ASSERT_EQ(KelVectorConstructRange(&v, &one, &one, alloc.Get()), &v);
    EXPECT_TRUE(v.begin == nullptr && v.end == nullptr && v.capacityEnd == nullptr);
    EXPECT_EQ(alloc.AllocationCalls(), 0u);
    KelVectorDestruct(&v);
}

TEST_F(KelVectorTest, ConstructorsCopyExactly) {
    const TestItem items[3] = {MakeItem(1), MakeItem(2), MakeItem(3)};
    KelVector_TestItem a, b, c;
    ASSERT_NE(KelVectorConstructRange(&a, items, items + 3, alloc.Get()), nullptr);
    ASSERT_NE(KelVectorConstructN(&b, 2, &items[1], alloc.Get()), nullptr);
    // Gives the source more capacity than elements, so that the capacity of 3 expected for c below
    // shows that a copy is sized by the element count.
    ASSERT_TRUE(KelVectorReserve(&a, 10));
    ASSERT_NE(KelVectorConstructCopy(&c, &a), nullptr);
    EXPECT_EQ(ValuesOf(&a), (Values{1, 2, 3}));
    EXPECT_EQ(ValuesOf(&b), (Values{2, 2}));
    EXPECT_EQ(ValuesOf(&c), (Values{1, 2, 3}));
    EXPECT_EQ(KelVectorCapacity(&b), 2u);
    EXPECT_EQ(KelVectorCapacity(&c), 3u);
    // The copy was given no allocator of its own and takes that of its source.
    EXPECT_EQ(KelVectorGetAllocator(&c), alloc.Get());
    KelVectorDestruct(&a);
    KelVectorDestruct(&b);
    KelVectorDestruct(&c);
}

TEST_F(KelVectorTest, AllocationFailureLeavesVectorUnchanged) {
    struct Case {
        const char *name;
        KelSizeT capacity;
        std::function<KelBool(KelVector_TestItem *, const TestItem *)> op;
    };
    // Each capacity is chosen so that the operation cannot avoid allocating: InsertN needs 3 + 4 =
    // 7 places and has 5, the others start full or ask for more than 3.
    const Case cases[] = {
        {"PushBack", 3, [](auto *v, auto *item) { return KelVectorPushBack(v, item); }},
        {"Insert", 3, [](auto *v, auto *item) { return KelVectorInsert(v, v->begin + 1, item) != nullptr; }},
        {"InsertN", 5, [](auto *v, auto *item) { return KelVectorInsertN(v, v->begin, 4, item); }},
        {"InsertRange", 3, [](auto *v, auto *item) { return KelVectorInsertRange(v, v->begin, item, item + 1); }},
        {"Reserve", 3, [](auto *v, auto *) { return KelVectorReserve(v, 10); }},
        {"Resize", 3, [](auto *v, auto *item) { return KelVectorResize(v, 4, item); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelVector_TestItem v;
        Fill(&v, {1, 2, 3}, c.capacity);
        TestItem *oldBegin = v.begin;
        TestItem item = MakeItem(9);
        // Armed after Fill, whose own allocation would otherwise be the one to fail.
        alloc.FailNth(1);
        EXPECT_FALSE(c.op(&v, &item));
        alloc.FailNone();
        // The same address and capacity show that the old block was kept, not released and
        // replaced by an equal one.
        EXPECT_EQ(v.begin, oldBegin);
        EXPECT_EQ(KelVectorCapacity(&v), c.capacity);
        EXPECT_EQ(ValuesOf(&v), (Values{1, 2, 3}));
        KelVectorDestruct(&v);
    }
}

TEST_F(KelVectorTest, ConstructorsUndoThemselves) {
    const TestItem items[4] = {MakeItem(1), MakeItem(2), MakeItem(3), MakeItem(4)};
    KelVector_TestItem source;
    ASSERT_NE(KelVectorConstructRange(&source, items, items + 4, alloc.Get()), nullptr);
    // All three produce the same four elements, so one loop over failing copies 1 to 4 suits each
    // of them.
    const std::function<KelVector_TestItem *(KelVector_TestItem *)> constructors[] = {
        [&](auto *v) { return KelVectorConstructN(v, 4, &items[0], alloc.Get()); },
        [&](auto *v) { return KelVectorConstructRange(v, items, items + 4, alloc.Get()); },
        [&](auto *v) { return KelVectorConstructCopy(v, &source); },
    };
    for (const auto &construct : constructors) {
        KelVector_TestItem v;
        alloc.FailNth(1);
        EXPECT_EQ(construct(&v), nullptr);
        alloc.FailNone();
        EXPECT_EQ(v.begin, nullptr);
        for (int k = 1; k <= 4; ++k) {  // each element copy failing in turn
            // When copy k fails, k - 1 elements already exist. The constructor has to destruct
            // them and release its block, because v is never destructed here; a leftover element
            // would show in the fixture's final count.
            copiesUntilFailure = k;
            EXPECT_EQ(construct(&v), nullptr);
            EXPECT_TRUE(v.begin == nullptr && v.end == nullptr && v.capacityEnd == nullptr);
            EXPECT_EQ(alloc.BlocksLive(), 1u);  // only the source
        }
        // Disarmed so that later copies are not caught by a leftover count.
        copiesUntilFailure = -1;
    }
    KelVectorDestruct(&source);
}

// Every element copy of a growing or inserting operation fails in turn; each
// failure must leave contents and storage as they were.
TEST_F(KelVectorTest, ElementCopyFailureLeavesVectorUnchanged) {
    struct Case {
        const char *name;
        KelSizeT capacity;
        std::function<KelBool(KelVector_TestItem *, const TestItem *)> op;
        Values after;
    };
    // The InsertRange rows take their source from the vector itself: elements 3 and 4 go in before
    // 2, giving 1, 3, 4, 2, 3, 4.
    const Case cases[] = {
        {"Reserve", 4, [](auto *v, auto *) { return KelVectorReserve(v, 9); }, {1, 2, 3, 4}},
        {"PushBack growing", 4, [](auto *v, auto *i) { return KelVectorPushBack(v, i); }, {1, 2, 3, 4, 9}},
        {"PushBack in place", 8, [](auto *v, auto *i) { return KelVectorPushBack(v, i); }, {1, 2, 3, 4, 9}},
        {"Insert growing", 4, [](auto *v, auto *i) { return KelVectorInsert(v, v->begin + 1, i) != nullptr; },
         {1, 9, 2, 3, 4}},
        {"Insert shifting", 8, [](auto *v, auto *i) { return KelVectorInsert(v, v->begin + 1, i) != nullptr; },
         {1, 9, 2, 3, 4}},
        {"InsertN growing", 4, [](auto *v, auto *i) { return KelVectorInsertN(v, v->begin + 2, 3, i); },
         {1, 2, 9, 9, 9, 3, 4}},
        {"InsertN shifting", 8, [](auto *v, auto *i) { return KelVectorInsertN(v, v->begin + 2, 3, i); },
         {1, 2, 9, 9, 9, 3, 4}},
        {"InsertRange growing", 4,
         [](auto *v, auto *) { return KelVectorInsertRange(v, v->begin + 1, v->begin + 2, v->end); },
         {1, 3, 4, 2, 3, 4}},
        {"InsertRange shifting", 8,
         [](auto *v, auto *) { return KelVectorInsertRange(v, v->begin + 1, v->begin + 2, v->end); },
         {1, 3, 4, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool succeeded = false;
        // An operation that makes n copies fails for k = 1 to n and succeeds at n + 1, which ends
        // the loop without the test knowing n. The bound of 40 stops an operation that never
        // succeeds, and the check after the loop reports it.
        for (int k = 1; !succeeded && k < 40; ++k) {
            KelVector_TestItem v;
            Fill(&v, {1, 2, 3, 4}, c.capacity);
            TestItem *oldBegin = v.begin;
            TestItem item = MakeItem(9);
            copiesUntilFailure = k;
            succeeded = c.op(&v, &item);
            // After a success the countdown may still be above 0 and would then trip in the Fill
            // of the next case.
            copiesUntilFailure = -1;
            if (succeeded) {
                EXPECT_EQ(ValuesOf(&v), c.after);
            } else {
                SCOPED_TRACE("copy " + std::to_string(k) + " failed");
                EXPECT_EQ(ValuesOf(&v), (Values{1, 2, 3, 4}));
                // Checked along with the values because a growing operation must drop its new
                // block and stay on the old one. The block count below shows that the new one was
                // released.
                EXPECT_EQ(v.begin, oldBegin);
                EXPECT_EQ(KelVectorCapacity(&v), c.capacity);
                EXPECT_EQ(alloc.BlocksLive(), 1u);
            }
            KelVectorDestruct(&v);
        }
        EXPECT_TRUE(succeeded);
    }
}

// Unlike the insertions, a failed Resize is not rolled back. Growing from 1 to 5 takes four
// copies; the third fails, so the two made before it stay and the size ends at 3. Capacity 8 rules
// out a reallocation.
TEST_F(KelVectorTest, ResizeKeepsCopiesBeforeAFailedOne) {
    KelVector_TestItem v;
    Fill(&v, {1}, 8);
    TestItem item = MakeItem(5);
    copiesUntilFailure = 3;
    EXPECT_FALSE(KelVectorResize(&v, 5, &item));
    EXPECT_EQ(ValuesOf(&v), (Values{1, 5, 5}));
    KelVectorDestruct(&v);
}

TEST_F(KelVectorTest, OversizedRequestsFailWithoutCallingTheAllocator) {
    KelVector_KelUint v;
    Fill(&v, {1, 2}, 2);
    const KelUint x = 0;
    // Taken after Fill, so that any further allocation attempt shows up as a difference.
    const KelSizeT calls = alloc.AllocationCalls();
    EXPECT_EQ(KelVectorMaxSize(&v), kelSizeTMax / sizeof(KelUint));
    EXPECT_FALSE(KelVectorReserve(&v, KelVectorMaxSize(&v) + 1));
    // Adding the present size 2 to this count wraps round to 0, so a plain comparison of the sum
    // with the capacity would wrongly find room.
    EXPECT_FALSE(KelVectorInsertN(&v, v.begin, kelSizeTMax - 1, &x));
    EXPECT_FALSE(KelVectorResize(&v, kelSizeTMax / 2, &x));
    // The limit is given in bytes and leaves room for 3 elements, so reserving 4 is refused before
    // the allocator is asked.
    alloc.SetMaxSize(3 * sizeof(KelUint));
    EXPECT_FALSE(KelVectorReserve(&v, 4));
    EXPECT_EQ(alloc.AllocationCalls(), calls);
    EXPECT_EQ(ValuesOf(&v), (Values{1, 2}));
    alloc.SetMaxSize(kelSizeTMax);
    KelVectorDestruct(&v);
}

// Inserting a value taken from the vector itself, in both paths; strings make
// a dangling source visible to the address sanitizer.
TEST_F(KelVectorTest, InsertingItsOwnElements) {
    // Starting full at 3, the first insert moves to a new block while its source lies in the old
    // one. With 16 the elements are shifted in place, and the source moves along with them.
    for (KelSizeT capacity : {KelSizeT{3}, KelSizeT{16}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        KelVector_KelString v;
        KelVectorConstructDefault(&v, alloc.Get());
        ASSERT_TRUE(KelVectorReserve(&v, capacity));
        for (const char *text : {"alpha", "beta", "gamma"}) {
            ASSERT_TRUE(KelStringVectorAddCStr(&v, text, false));
        }
        auto texts = [&v] {
            std::vector<std::string> out;
            for (KelString *s = v.begin; s != v.end; ++s) {
                out.push_back(KelStringGetCStr(s));
            }
            return out;
        };
        // The source is the last element, behind the insertion point, so making room changes where
        // it is stored.
        ASSERT_NE(KelVectorInsert(&v, v.begin, v.end - 1), nullptr);
        EXPECT_EQ(texts(), (std::vector<std::string>{"gamma", "alpha", "beta", "gamma"}));
        // The source at index 2 is "beta". Both copies must be "beta", even though the source
        // itself is pushed back by two places.
        ASSERT_TRUE(KelVectorInsertN(&v, v.begin + 1, 2, v.begin + 2));
        EXPECT_EQ(texts(), (std::vector<std::string>{"gamma", "beta", "beta", "alpha", "beta", "gamma"}));
        // The source runs from index 3 to the end, "alpha", "beta", "gamma", and lies wholly
        // behind the insertion point.
        ASSERT_TRUE(KelVectorInsertRange(&v, v.begin + 1, v.begin + 3, v.end));
        EXPECT_EQ(texts(), (std::vector<std::string>{"gamma", "alpha", "beta", "gamma", "beta", "beta", "alpha",
                                                     "beta", "gamma"}));
        ASSERT_TRUE(KelVectorPushBack(&v, v.begin + 1));
        // One more than the capacity forces a new block whichever capacity the loop started with,
        // while the fill value still sits in the old one.
        ASSERT_TRUE(KelVectorResize(&v, KelVectorCapacity(&v) + 1, v.begin));
        EXPECT_STREQ(KelStringGetCStr(v.begin + 9), "alpha");
        EXPECT_STREQ(KelStringGetCStr(v.end - 1), "gamma");
        KelVectorDestruct(&v);
    }
}

TEST_F(KelVectorTest, SwapWithDifferentAllocators) {
    KelTestAllocator other;
    KelVector_TestItem x, y;
    Fill(&x, {1, 2, 3}, 4);
    KelVectorConstructDefault(&y, other.Get());
    ASSERT_TRUE(KelVectorReserve(&y, 8));
    for (int value : {4, 5, 6, 7, 8}) {
        TestItem item = MakeItem(value);
        ASSERT_TRUE(KelVectorPushBack(&y, &item));
    }
    TestItem *yStorage = y.begin;

    // Blocks cannot change hands between different allocators, so elements are copied. The shorter
    // x gets a new block sized for exactly 5 elements, and the longer y keeps its block of 8 and
    // takes in the 3.
    ASSERT_TRUE(KelVectorSwap(&x, &y));
    EXPECT_EQ(x.allocator, alloc.Get());
    EXPECT_EQ(y.allocator, other.Get());
    EXPECT_EQ(ValuesOf(&x), (Values{4, 5, 6, 7, 8}));
    EXPECT_EQ(KelVectorCapacity(&x), 5u);
    EXPECT_EQ(alloc.SizeOf(x.begin), 5 * sizeof(TestItem));
    EXPECT_EQ(ValuesOf(&y), (Values{1, 2, 3}));
    EXPECT_EQ(y.begin, yStorage);
    EXPECT_EQ(KelVectorCapacity(&y), 8u);

    // Equal sizes: the second vector receives the new block.
    KelVector_TestItem z;
    KelVectorConstructDefault(&z, other.Get());
    for (int value : {7, 7, 7, 7, 7}) {
        TestItem item = MakeItem(value);
        ASSERT_TRUE(KelVectorPushBack(&z, &item));
    }
    TestItem *xStorage = x.begin;
    // At 5 elements each, x keeps its block and z gets a new one of exactly 5, so the order of the
    // arguments matters here.
    ASSERT_TRUE(KelVectorSwap(&x, &z));
    EXPECT_EQ(x.begin, xStorage);
    EXPECT_EQ(ValuesOf(&x), (Values{7, 7, 7, 7, 7}));
    EXPECT_EQ(ValuesOf(&z), (Values{4, 5, 6, 7, 8}));
    EXPECT_EQ(KelVectorCapacity(&z), 5u);
    EXPECT_EQ(other.SizeOf(z.begin), 5 * sizeof(TestItem));

    KelVectorDestruct(&x);
    KelVectorDestruct(&y);
    KelVectorDestruct(&z);
}

TEST_F(KelVectorTest, FailedSwapChangesNeither) {
    KelTestAllocator other;
    // Copies: 5 of y's elements into x's new block, then 3 of x's into y.
    for (int k = 0; k <= 8; ++k) {
        SCOPED_TRACE(k == 0 ? std::string("allocation fails") : "copy " + std::to_string(k) + " fails");
        KelVector_TestItem x, y;
        Fill(&x, {1, 2, 3}, 3);
        KelVectorConstructDefault(&y, other.Get());
        for (int value : {4, 5, 6, 7, 8}) {
            TestItem item = MakeItem(value);
            ASSERT_TRUE(KelVectorPushBack(&y, &item));
        }
        TestItem *xStorage = x.begin;
        TestItem *yStorage = y.begin;
        if (k == 0) {
            // Set on x's allocator, because x is the shorter vector and the new block is for it.
            alloc.FailNth(1);
        } else {
            copiesUntilFailure = k;
        }
        EXPECT_FALSE(KelVectorSwap(&x, &y));
        alloc.FailNone();
        copiesUntilFailure = -1;
        EXPECT_EQ(ValuesOf(&x), (Values{1, 2, 3}));
        // Steps 6 to 8 fail while x's values are going into y, so y has to get through a half-done
        // exchange with its own elements intact.
        EXPECT_EQ(ValuesOf(&y), (Values{4, 5, 6, 7, 8}));
        EXPECT_EQ(x.begin, xStorage);
        EXPECT_EQ(y.begin, yStorage);
        // Only x's old block remains; the one meant for y's elements has been released.
        EXPECT_EQ(alloc.BlocksLive(), 1u);
        KelVectorDestruct(&x);
        KelVectorDestruct(&y);
    }
}

TEST_F(KelVectorTest, SwapOfEmptyOrSharedAllocatorVectors) {
    KelTestAllocator other;
    KelVector_TestItem x, y, z;
    KelVectorConstructDefault(&x, alloc.Get());
    KelVectorConstructDefault(&y, other.Get());
    EXPECT_TRUE(KelVectorSwap(&x, &y));
    EXPECT_EQ(x.allocator, alloc.Get());
    EXPECT_EQ(y.allocator, other.Get());
    // With nothing to copy, neither allocator is called even though the two differ.
    EXPECT_EQ(alloc.AllocationCalls() + other.AllocationCalls(), 0u);

    Fill(&z, {1, 2}, 2);
    TestItem *zStorage = z.begin;
    ASSERT_TRUE(KelVectorSwap(&x, &z));  // same allocator: storage exchanged
    EXPECT_EQ(x.begin, zStorage);
    EXPECT_EQ(z.begin, nullptr);
    // Had the swap copied elements the count would be higher, so this shows that only the storage
    // pointers changed places.
    EXPECT_EQ(copiesMade, 2);  // only the two pushes

    ASSERT_TRUE(KelVectorSwap(&x, &y));  // y empty and foreign: it gets a block
    EXPECT_EQ(ValuesOf(&y), (Values{1, 2}));
    // x hands over its elements but not its block, so it is empty and still has capacity.
    EXPECT_TRUE(KelVectorEmpty(&x));
    EXPECT_EQ(x.begin, zStorage);  // the longer vector keeps its storage
    KelVectorDestruct(&x);
    KelVectorDestruct(&y);
    KelVectorDestruct(&z);
}

TEST_F(KelVectorTest, Assign) {
    KelVector_TestItem x, small, large;
    Fill(&x, {1, 2, 3}, 4);
    Fill(&small, {7}, 1);
    Fill(&large, {5, 6, 7, 8, 9, 10}, 6);
    TestItem *storage = x.begin;

    // Self-assignment must not clear the elements before reading them.
    EXPECT_EQ(KelVectorAssign(&x, &x), &x);
    EXPECT_EQ(ValuesOf(&x), (Values{1, 2, 3}));
    // One element fits into the present capacity of 4, so the storage stays. The six that follow
    // do not fit, and the new block is sized for exactly 6.
    EXPECT_EQ(KelVectorAssign(&x, &small), &x);
    EXPECT_EQ(ValuesOf(&x), (Values{7}));
    EXPECT_EQ(x.begin, storage);
    EXPECT_EQ(KelVectorAssign(&x, &large), &x);
    EXPECT_EQ(ValuesOf(&x), (Values{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(KelVectorCapacity(&x), 6u);

    // Storage that must be replaced is released first; a failed allocation
    // leaves the vector empty without storage.
    KelVector_TestItem larger;
    Fill(&larger, {1, 2, 3, 4, 5, 6, 7}, 7);
    alloc.FailNth(1);
    // Assignment gives no rollback, unlike the growing operations: the old six elements are gone,
    // and x can still be destructed or filled again.
    EXPECT_EQ(KelVectorAssign(&x, &larger), nullptr);
    alloc.FailNone();
    EXPECT_EQ(x.begin, nullptr);

    KelVectorDestruct(&x);
    KelVectorDestruct(&small);
    KelVectorDestruct(&large);
    KelVectorDestruct(&larger);
}

TEST_F(KelVectorTest, EqualAndLess) {
    struct Case {
        std::vector<const char *> a, b;
        bool equal, less;
    };
    // Order is decided by the first differing element, so "a", "c" comes before the shorter "b".
    // When one vector is a prefix of the other, the shorter is less.
    const Case cases[] = {
        {{"a", "b"}, {"a", "b", "c"}, false, true},
        {{"a", "b", "c"}, {"a", "b"}, false, false},
        {{"a", "b"}, {"a", "b"}, true, false},
        {{}, {}, true, false},
        {{}, {"a"}, false, true},
        {{"a", "c"}, {"b"}, false, true},
        {{"b"}, {"a", "c"}, false, false},
        {{"a", "b"}, {"a", "c"}, false, true},
    };
    for (const Case &c : cases) {
        KelVector_KelString a, b;
        KelVectorConstructDefault(&a, alloc.Get());
        KelVectorConstructDefault(&b, alloc.Get());
        for (const char *s : c.a) {
            ASSERT_TRUE(KelStringVectorAddCStr(&a, s, false));
        }
        for (const char *s : c.b) {
            ASSERT_TRUE(KelStringVectorAddCStr(&b, s, false));
        }
        EXPECT_EQ(KelVectorEqual(&a, &b), c.equal);
        EXPECT_EQ(KelVectorLess(&a, &b), c.less);
        KelVectorDestruct(&a);
        KelVectorDestruct(&b);
    }
}

TEST_F(KelVectorTest, Iterators) {
    KelVector_KelUint v;
    Fill(&v, {1, 2, 3, 4}, 4);

    Values reversed;
    // Stepping forward moves towards the front of the vector. The end marker is only compared
    // with, never read.
    for (auto it = KelVectorRBegin(&v); !KelVectorReverseIteratorEqual(it, KelVectorREnd(&v));
         KelVectorReverseIteratorIncrement(&it)) {
        reversed.push_back(static_cast<int>(*KelVectorReverseIteratorContentOf(it)));
    }
    EXPECT_EQ(reversed, (Values{4, 3, 2, 1}));

    auto r = KelVectorRBeginConst(&v);
    EXPECT_EQ(*KelVectorConstReverseIteratorAt(r, 0), 4u);
    EXPECT_EQ(*KelVectorConstReverseIteratorAt(r, 3), 1u);
    // Distances and order follow the reverse direction: two steps from the last element, 4, lead
    // to 2, the difference is +2, and the iterator nearer the back is the lesser one.
    auto r2 = KelVectorConstReverseIteratorAdd(r, 2);
    EXPECT_EQ(*KelVectorConstReverseIteratorContentOfConst(r2), 2u);
    EXPECT_EQ(KelVectorConstReverseIteratorSubtract(r2, r), 2);
    EXPECT_TRUE(KelVectorConstReverseIteratorLess(r, r2));
    KelVectorConstReverseIteratorDecrementN(&r2, 2);
    EXPECT_TRUE(KelVectorConstReverseIteratorEqual(r, r2));

    KelVector_KelUintIterator it = KelVectorBegin(&v);
    // Three steps from the first element reach the last, 4, still one short of the end.
    KelVectorIteratorIncrementN(&it, 3);
    EXPECT_EQ(*KelVectorIteratorContentOf(it), 4u);
    EXPECT_EQ(KelVectorIteratorSubtract(it, KelVectorBegin(&v)), 3);
    EXPECT_EQ(*KelVectorIteratorAt(KelVectorBegin(&v), 1), 2u);
    KelVectorIteratorDecrement(&it);
    EXPECT_TRUE(KelVectorIteratorLess(KelVectorBegin(&v), it));
    // Overwrites the position held so far, so the iterator is not read through after this.
    KelVectorIteratorConstructExceptional(&it);
    EXPECT_TRUE(KelVectorIteratorIsExceptional(it));
    KelVectorDestruct(&v);
}

using KelVectorDeathTest = KelVectorTest;

// gtest runs suites whose names end in DeathTest before the others. Each EXPECT_DEATH statement
// runs in a child process, so v is unharmed here and is still destructed. The patterns are regular
// expressions that spell out the assertion text, so rewording an assertion or renaming its
// function means changing them too.
TEST_F(KelVectorDeathTest, BadPositionsAssert) {
    KelVector_KelUint v;
    Fill(&v, {1, 2}, 2);
    const KelUint x = 0;
    EXPECT_DEATH(KelVectorInsert(&v, v.end + 1, &x),
                 "Assertion failed: \\(\\(pos >= x->begin\\) && \\(pos <= x->end\\)\\), function KelVectorInsert");
    // The end is a valid place to insert but holds nothing to erase, so the upper bound is strict
    // here.
    EXPECT_DEATH(KelVectorErase(&v, v.end), "\\(\\(pos >= x->begin\\) && \\(pos < x->end\\)\\)");
    // Both positions are valid by themselves; only their order is wrong, and that check has its
    // own message.
    EXPECT_DEATH(KelVectorEraseRange(&v, v.end, v.begin), "Assertion failed: \\(first <= last\\)");
    EXPECT_DEATH(KelVectorEraseRange(&v, v.begin, v.end + 1),
                 "\\(\\(first >= x->begin\\) && \\(first <= x->end\\) && \\(last >= x->begin\\) && "
                 "\\(last <= x->end\\)\\), function KelVectorEraseRange");
    KelVectorDestruct(&v);

    KelVector_KelString strings;
    KelVectorConstructDefault(&strings, alloc.Get());
    EXPECT_DEATH(KelStringVectorRemoveCStr(&strings, nullptr), "Assertion failed: \\(v && s\\)");
}

TEST_F(KelVectorTest, StringVectorFunctions) {
    KelVector_KelString v;
    KelVectorConstructDefault(&v, alloc.Get());
    // The last argument asks for uniqueness. An entry already present then counts as success, so
    // the return value does not tell whether the vector grew.
    ASSERT_TRUE(KelStringVectorAddCStr(&v, "one", true));
    ASSERT_TRUE(KelStringVectorAddCStr(&v, "two", true));
    EXPECT_TRUE(KelStringVectorAddCStr(&v, "one", true));  // present: nothing added
    EXPECT_EQ(KelVectorSize(&v), 2u);
    EXPECT_TRUE(KelStringVectorAddCStr(&v, "one", false));
    EXPECT_EQ(KelVectorSize(&v), 3u);
    EXPECT_TRUE(KelStringVectorIsAMemberCStr(&v, "two"));
    EXPECT_FALSE(KelStringVectorIsAMemberCStr(&v, "three"));

    KelString one;
    ASSERT_NE(KelStringConstructCStr(&one, "one", alloc.Get()), nullptr);
    EXPECT_TRUE(KelStringVectorIsAMember(&v, &one));
    // Matches by content, since this string is a separate object. From "one", "two", "one" it
    // leaves "two", "one".
    EXPECT_TRUE(KelStringVectorRemove(&v, &one));  // the first "one" only
    EXPECT_EQ(KelVectorSize(&v), 2u);
    EXPECT_STREQ(KelStringGetCStr(v.begin), "two");
    EXPECT_TRUE(KelStringVectorRemoveCStr(&v, "one"));
    EXPECT_FALSE(KelStringVectorRemoveCStr(&v, "one"));
    EXPECT_FALSE(KelStringVectorIsAMember(&v, &one));

    // The temporary string or the append failing reports false and adds nothing.
    for (int n : {1, 2}) {
        // The first allocation belongs to the temporary string. The vector has held three elements
        // and now holds one, so it has room, and the second allocation is for the element's own
        // copy of the text, not for growth.
        alloc.FailNth(n);
        EXPECT_FALSE(KelStringVectorAddCStr(&v, "three", false)) << n;
        alloc.FailNone();
        EXPECT_EQ(KelVectorSize(&v), 1u);
    }
    KelStringDestruct(&one);
    KelVectorDestruct(&v);
}

TEST_F(KelVectorTest, StringStack) {
    KelStringStack stack;
    KelStringStackConstructDefault(&stack, alloc.Get());
    ASSERT_TRUE(KelStringStackReserve(&stack, 4));
    for (const char *text : {"a", "b", "c"}) {
        KelString s;
        ASSERT_NE(KelStringConstructCStr(&s, text, alloc.Get()), nullptr);
        // The stack stores a copy, so the local string can be destructed right away and its text
        // is still found below.
        EXPECT_TRUE(KelStringStackPush(&stack, &s));
        KelStringDestruct(&s);
    }
    EXPECT_EQ(KelStringStackSize(&stack), 3u);
    // Top only looks at the last string pushed; removing it takes a separate Pop.
    EXPECT_STREQ(KelStringGetCStr(KelStringStackTop(&stack)), "c");
    KelStringStackPop(&stack);
    EXPECT_STREQ(KelStringGetCStr(KelStringStackTop(&stack)), "b");
    KelStringStackClear(&stack);
    EXPECT_EQ(KelStringStackSize(&stack), 0u);
    KelStringStackDestruct(&stack);
}

TEST_F(KelVectorTest, UintVectorFunctions) {
    KelVector_KelUint v;
    KelVectorConstructDefault(&v, alloc.Get());
    for (KelUint x : {5u, 6u, 5u}) {
        ASSERT_TRUE(KelUintVectorAdd(&v, x, false));
    }
    // 6 is already present, so the call succeeds and the contents stay as they were.
    EXPECT_TRUE(KelUintVectorAdd(&v, 6, true));
    EXPECT_EQ(ValuesOf(&v), (Values{5, 6, 5}));
    EXPECT_TRUE(KelUintVectorRemove(&v, 5));  // the first of the two only
    EXPECT_EQ(ValuesOf(&v), (Values{6, 5}));
    EXPECT_FALSE(KelUintVectorRemove(&v, 7));
    EXPECT_TRUE(KelUintVectorIsAMember(&v, 5));

    // The 16-bit functions follow the same rules: a repeated unique add succeeds without adding,
    // and removing a missing value returns false.
    KelVector_KelUint16 w;
    KelVectorConstructDefault(&w, alloc.Get());
    ASSERT_TRUE(KelUint16VectorAdd(&w, 3, true));
    EXPECT_TRUE(KelUint16VectorAdd(&w, 3, true));
    EXPECT_EQ(KelVectorSize(&w), 1u);
    EXPECT_TRUE(KelUint16VectorRemove(&w, 3));
    EXPECT_FALSE(KelUint16VectorRemove(&w, 3));

    KelVector_KelVoidPtr p;
    KelVectorConstructDefault(&p, alloc.Get());
    // Only the address is stored, so p neither owns nor destructs v, and v may be destructed
    // first.
    KelVoidPtr ptr = &v;
    ASSERT_TRUE(KelVectorPushBack(&p, &ptr));
    EXPECT_EQ(*KelVectorFront(&p), &v);

    KelVectorDestruct(&v);
    KelVectorDestruct(&w);
    KelVectorDestruct(&p);
}

}  // namespace
