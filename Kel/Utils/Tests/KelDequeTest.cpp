/*
 * Checks a double-ended queue kept in a circular buffer, looking at its slots and pointers as well
 * as its contents. One fixture holds a queue of plain pointers for growth, wrapping and
 * reservation, including a random comparison with std::deque. A separate element type that
 * allocates on copy is used for failures in the middle of an operation. The shared rule is that a
 * push or reserve that fails leaves storage, head and elements as they were. Growth moves the
 * elements to new storage, so pointers into the queue do not survive it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelDeque.h"

// An element that owns a block of its allocator, so that its copies can fail.
struct KelDequeTestBox {
    // Borrowed, but needed for the element's whole life, since destruction returns the value's
    // block to it.
    KelAllocator *allocator;
    int *value;
};

// The allocation comes before any write to dst, so on failure dst is still raw memory and must not
// be destructed. Null is how the queue learns that the copy failed.
inline KelDequeTestBox *KelDequeTestBoxConstructCopy(KelDequeTestBox *dst, const KelDequeTestBox *src) {
    auto *v = static_cast<int *>(KelAllocatorAllocate(src->allocator, sizeof(int)));
    if (!v) {
        return nullptr;
    }
    *v = *src->value;
    dst->allocator = src->allocator;
    dst->value = v;
    return dst;
}
inline void KelDequeTestBoxDestruct(KelDequeTestBox *b) { KelAllocatorDeallocate(b->allocator, b->value, sizeof(int)); }
// Reuses the block dst already owns, so it cannot fail, but dst must have been constructed before.
inline KelDequeTestBox *KelDequeTestBoxAssign(KelDequeTestBox *dst, const KelDequeTestBox *src) {
    *dst->value = *src->value;
    return dst;
}
inline KelBool KelDequeTestBoxEqual(const KelDequeTestBox *a, const KelDequeTestBox *b) { return *a->value == *b->value; }
// Exchanges the pointers and not the integers, so each block stays paired with the allocator it
// came from and nothing is allocated.
inline void KelDequeTestBoxSwap(KelDequeTestBox *a, KelDequeTestBox *b) {
    KelDequeTestBox t = *a;
    *a = *b;
    *b = t;
}
KEL_ELEMENT_TRAITS(KelDequeTestBox);

namespace {

// Makes recognisable element values out of integers. They are only compared and never
// dereferenced.
KelVoidPtr P(uintptr_t v) { return reinterpret_cast<KelVoidPtr>(v); }

// The queue is destructed in TearDown, before the members go away, so its storage returns to an
// allocator that still exists.
class KelDequeTest : public ::testing::Test {
  protected:
    void SetUp() override { KelDequeConstruct(&d, alloc.Get()); }
    void TearDown() override { KelDequeDestruct(&d); }

    KelSizeT SlotIndex(const KelVoidPtr *p) const { return static_cast<KelSizeT>(p - d.bufferBegin); }

    KelTestAllocator alloc;
    KelDeque_KelVoidPtr d;
};

TEST_F(KelDequeTest, GrowsTo32ThenDoublesWithFrontAtSlotZero) {
    EXPECT_TRUE(KelDequeEmpty(&d));
    EXPECT_EQ(KelDequeCapacity(&d), 0u);
    KelDequeClear(&d);  // nothing to clear, no storage
    EXPECT_EQ(d.bufferBegin, nullptr);

    KelVoidPtr v = P(1);
    ASSERT_TRUE(KelDequePushBack(&d, &v));
    EXPECT_EQ(KelDequeCapacity(&d), 32u);
    EXPECT_EQ(alloc.SizeOf(d.bufferBegin), 32 * sizeof(KelVoidPtr));

    // Start the elements in the middle of the storage so the growth has to unwrap them.
    for (int i = 0; i < 20; ++i) {
        // The first element sits at slot 0, so these pushes wrap to the high end of the buffer and
        // the contents lie in two pieces.
        KelVoidPtr front = P(1000 + i);
        ASSERT_TRUE(KelDequePushFront(&d, &front));
    }
    for (uintptr_t i = 2; i <= 11; ++i) {
        v = P(i);
        ASSERT_TRUE(KelDequePushBack(&d, &v));
    }
    EXPECT_EQ(KelDequeSize(&d), 31u);  // full: one slot stays free
    EXPECT_EQ(KelDequeCapacity(&d), 32u);

    // A 32nd element would fill the last slot and make head equal to tail, which is how an empty
    // queue looks, so the storage has to grow first.
    v = P(12);
    ASSERT_TRUE(KelDequePushBack(&d, &v));
    EXPECT_EQ(KelDequeCapacity(&d), 64u);
    EXPECT_EQ(alloc.BlocksLive(), 1u);
    EXPECT_EQ(d.head, d.bufferBegin);
    ASSERT_EQ(KelDequeSize(&d), 32u);
    // Front pushes come out in reverse: index 0 holds 1019 and index 19 holds 1000. The back
    // pushes follow in order, from 1 at index 20 to 12 at index 31.
    for (KelSizeT i = 0; i < 20; ++i) {
        EXPECT_EQ(*KelDequeAt(&d, i), P(1019 - i));
    }
    for (KelSizeT i = 20; i < 32; ++i) {
        EXPECT_EQ(*KelDequeAt(&d, i), P(i - 19));
    }

    // 64 slots fill at 63 elements; the next push doubles again.
    while (KelDequeSize(&d) < 63) {
        ASSERT_TRUE(KelDequePushBack(&d, &v));
    }
    EXPECT_EQ(KelDequeCapacity(&d), 64u);
    ASSERT_TRUE(KelDequePushFront(&d, &v));
    EXPECT_EQ(KelDequeCapacity(&d), 128u);

    KelDequeClear(&d);
    EXPECT_TRUE(KelDequeEmpty(&d));
    EXPECT_EQ(KelDequeCapacity(&d), 128u);
}

TEST_F(KelDequeTest, AlternatingPushFrontPopBackWrapsWithoutGrowing) {
    for (uintptr_t i = 0; i < 10; ++i) {
        KelVoidPtr v = P(i);
        ASSERT_TRUE(KelDequePushFront(&d, &v));
    }
    size_t allocations = alloc.Allocations();
    bool headWrapped = false;
    for (uintptr_t i = 10; i < 200; ++i) {
        KelVoidPtr *oldHead = d.head;
        KelVoidPtr v = P(i);
        ASSERT_TRUE(KelDequePushFront(&d, &v));
        // A front push normally moves head down one slot; a higher address means it went from the
        // first slot round to the last.
        headWrapped |= d.head > oldHead;
        KelDequePopBack(&d);
        ASSERT_EQ(KelDequeSize(&d), 10u);
        EXPECT_EQ(KelDequeFront(&d), KelDequeAt(&d, 0));
        EXPECT_EQ(KelDequeBack(&d), KelDequeAt(&d, 9));
        EXPECT_EQ(*KelDequeFront(&d), P(i));
        // After pushing i and dropping the oldest element, the ten left are i down to i - 9.
        EXPECT_EQ(*KelDequeBackConst(&d), P(i - 9));
    }
    EXPECT_TRUE(headWrapped);
    EXPECT_EQ(alloc.Allocations(), allocations);
    EXPECT_EQ(KelDequeCapacity(&d), 32u);
}

// Random pushes and pops at both ends against std::deque, across growths and wraps.
TEST_F(KelDequeTest, MatchesStdDequeUnderRandomOperations) {
    std::deque<KelVoidPtr> oracle;
    std::mt19937 rng(7);
    for (int step = 0; step < 5000; ++step) {
        // Six of ten values push and four pop, so the queue grows by roughly 1000 elements over
        // the run and passes through several growths. A pop drawn while it is empty does nothing.
        unsigned op = rng() % 10;
        KelVoidPtr v = P(step + 1);
        if (op < 3) {
            ASSERT_TRUE(KelDequePushBack(&d, &v));
            oracle.push_back(v);
        } else if (op < 6) {
            ASSERT_TRUE(KelDequePushFront(&d, &v));
            oracle.push_front(v);
        } else if (op < 8 && !oracle.empty()) {
            KelDequePopFront(&d);
            oracle.pop_front();
        } else if (!oracle.empty()) {
            KelDequePopBack(&d);
            oracle.pop_back();
        }
        ASSERT_EQ(KelDequeSize(&d), oracle.size());
        ASSERT_EQ(KelDequeEmpty(&d), oracle.empty());
        if (!oracle.empty()) {
            ASSERT_EQ(*KelDequeFrontConst(&d), oracle.front());
            ASSERT_EQ(*KelDequeBack(&d), oracle.back());
            KelSizeT i = rng() % oracle.size();
            ASSERT_EQ(*KelDequeAtConst(&d, i), oracle[i]);
        }
    }
    for (KelSizeT i = 0; i < oracle.size(); ++i) {
        ASSERT_EQ(*KelDequeAt(&d, i), oracle[i]);
    }
}

TEST_F(KelDequeTest, ReserveAllocatesExactlyThenDoubles) {
    // Ten slots hold nine elements, so the tenth push below must grow. It doubles to 20 from the
    // reserved size and does not jump to the usual first size of 32.
    ASSERT_TRUE(KelDequeReserve(&d, 10));
    EXPECT_EQ(KelDequeCapacity(&d), 10u);
    EXPECT_EQ(alloc.SizeOf(d.bufferBegin), 10 * sizeof(KelVoidPtr));
    ASSERT_TRUE(KelDequeReserve(&d, 5));  // already large enough
    EXPECT_EQ(KelDequeCapacity(&d), 10u);

    KelVoidPtr v = P(3);
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(KelDequePushBack(&d, &v));
    }
    EXPECT_EQ(KelDequeCapacity(&d), 10u);
    ASSERT_TRUE(KelDequePushBack(&d, &v));
    EXPECT_EQ(KelDequeCapacity(&d), 20u);
}

TEST_F(KelDequeTest, FailedStorageLeavesTheDequeUnchanged) {
    KelVoidPtr v = P(9);
    alloc.FailNth(1);
    EXPECT_FALSE(KelDequePushBack(&d, &v));
    EXPECT_EQ(d.bufferBegin, nullptr);
    EXPECT_EQ(d.bufferEnd, nullptr);
    EXPECT_TRUE(KelDequeEmpty(&d));

    // 31 elements fill the 32 slots, so the next push at either end needs new storage and meets
    // the failure.
    for (uintptr_t i = 0; i < 31; ++i) {
        v = P(i);
        ASSERT_TRUE(KelDequePushFront(&d, &v));
    }
    KelVoidPtr *begin = d.bufferBegin;
    KelVoidPtr *head = d.head;
    alloc.FailNth(1);
    EXPECT_FALSE(KelDequePushBack(&d, &v));
    alloc.FailNth(1);
    EXPECT_FALSE(KelDequePushFront(&d, &v));
    alloc.FailNth(1);
    EXPECT_FALSE(KelDequeReserve(&d, 100));
    EXPECT_EQ(d.bufferBegin, begin);
    EXPECT_EQ(d.head, head);
    ASSERT_EQ(KelDequeSize(&d), 31u);
    for (KelSizeT i = 0; i < 31; ++i) {
        EXPECT_EQ(*KelDequeAt(&d, i), P(30 - i));
    }

    // Sizes whose byte count overflows never reach the allocator.
    size_t calls = alloc.AllocationCalls();
    // With 8-byte pointers this count times the element size exceeds KelSizeT. The product has to
    // be checked before allocating, or it would wrap to a smaller request.
    EXPECT_FALSE(KelDequeReserve(&d, kelSizeTMax / 4));
    EXPECT_EQ(alloc.AllocationCalls(), calls);
}

TEST(KelDequeElementTest, FailedCopiesLeaveTheDequeUnchanged) {
    KelTestAllocator alloc;
    KelDeque<KelDequeTestBox> d;
    KelDequeConstruct(&d, alloc.Get());
    int value = 0;
    // This box points at a local integer and is never destructed, since that address did not come
    // from the allocator. Each push copies the integer's current value into a block of its own.
    KelDequeTestBox box = {alloc.Get(), &value};

    // A pushed copy that fails leaves head and tail where they were.
    ASSERT_TRUE(KelDequeReserve(&d, 4));
    // Storage is already reserved, so the first allocation in the push is the element's own copy,
    // and that is what fails.
    alloc.FailNth(1);
    EXPECT_FALSE(KelDequePushBack(&d, &box));
    alloc.FailNth(1);
    EXPECT_FALSE(KelDequePushFront(&d, &box));
    EXPECT_EQ(d.head, d.bufferBegin);
    EXPECT_EQ(d.tail, d.bufferBegin);

    for (value = 1; value <= 3; ++value) {
        // 1 goes to the back, 2 to the front and 3 to the back, giving 2, 1, 3. The loop ends with
        // value at 4, which the later pushes copy.
        ASSERT_TRUE(value % 2 ? KelDequePushBack(&d, &box) : KelDequePushFront(&d, &box));
    }
    // Full (3 in 4 slots). The growth gets its storage (call 1) and copies
    // two elements before the third copy (call 4) fails: the copies made so
    // far and the new storage go back, the old contents stay.
    KelDequeTestBox *head = d.head;
    size_t live = alloc.BlocksLive();
    alloc.FailNth(4);
    EXPECT_FALSE(KelDequePushBack(&d, &box));
    // An equal block count shows that the two finished copies and the new storage were released.
    EXPECT_EQ(alloc.BlocksLive(), live);
    EXPECT_EQ(d.head, head);
    EXPECT_EQ(KelDequeCapacity(&d), 4u);
    ASSERT_EQ(KelDequeSize(&d), 3u);
    EXPECT_EQ(*KelDequeAt(&d, 0)->value, 2);
    EXPECT_EQ(*KelDequeAt(&d, 1)->value, 1);
    EXPECT_EQ(*KelDequeAt(&d, 2)->value, 3);

    alloc.FailNone();
    ASSERT_TRUE(KelDequePushBack(&d, &box));
    EXPECT_EQ(KelDequeCapacity(&d), 8u);
    EXPECT_EQ(*KelDequeBack(&d)->value, 4);
    KelDequePopFront(&d);  // destroying elements releases what they own
    KelDequePopBack(&d);
    KelDequeDestruct(&d);  // the test allocator reports anything left
}

}  // namespace
