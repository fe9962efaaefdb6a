/*
 * Exercises shared and weak pointers that meet in a separately allocated counting block. The last
 * shared pointer ends the object through its deleter, while the block stays until the last pointer
 * of either kind has gone. Single-threaded tests follow the counts and live blocks step by step,
 * then two tests copy, lock and release from several threads on an atomic heap counter. A death
 * test covers releasing one owner too many. Each pointer is constructed before use and destructed
 * by hand, so the balance at the end depends on these explicit calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelSharedPtr.h"

// A shared object that counts its destructions; the shared pointer family
// needs only its Destruct.
struct KelSharedPtrTestObject {
    int value;
    // Points to a counter outside the object, because the tests read it after the object's memory
    // has gone back.
    std::atomic<int> *destroyed;
};

// The default deleter reaches this specialization for the test type. It records the call and frees
// nothing; the memory goes back to the allocator in a separate step.
template <>
struct KelElementTraits<KelSharedPtrTestObject> {
    // Atomic because in the threaded tests the last release can happen on any of the threads.
    static void Destruct(KelSharedPtrTestObject *o) { o->destroyed->fetch_add(1); }
};

namespace {

using Object = KelSharedPtrTestObject;
using SharedPtr = KelSharedPtr<Object>;
using WeakPtr = KelWeakPtr<Object>;

// The object comes from the same allocator that is later given to the shared pointer, so the
// deleter can return it there with sizeof(Object). Until a shared pointer has been constructed
// over it, the caller owns it.
Object *NewObject(KelAllocator *a, int value, std::atomic<int> *destroyed) {
    auto *o = static_cast<Object *>(KelAllocatorAllocate(a, sizeof(Object)));
    o->value = value;
    o->destroyed = destroyed;
    return o;
}

TEST(KelSharedPtrTest, LastSharedDestroysObjectLastWeakFreesBlock) {
    KelTestAllocator alloc;
    std::atomic<int> destroyed{0};
    SharedPtr a;
    SharedPtr b;
    WeakPtr w;
    ASSERT_EQ(KelSharedPtrConstruct(&a, NewObject(alloc.Get(), 5, &destroyed), alloc.Get()), &a);
    EXPECT_EQ(KelSharedPtrUseCount(&a), 1);
    EXPECT_TRUE(KelSharedPtrUnique(&a));
    // The block is an allocation of its own, so an object with an owner accounts for two live
    // blocks: the object and its counts.
    EXPECT_EQ(alloc.SizeOf(a.ref), sizeof(KelSharedPtrRefCount));

    KelSharedPtrConstructCopy(&b, &a);
    EXPECT_EQ(KelSharedPtrUseCount(&a), 2);
    EXPECT_FALSE(KelSharedPtrUnique(&b));
    EXPECT_TRUE(KelSharedPtrEqual(&a, &b));
    EXPECT_EQ(KelSharedPtrGet(&b)->value, 5);

    // A weak pointer adds no owner: the use count it reports stays at 2, for a and b.
    KelWeakPtrConstructFromSharedPtr(&w, &a);
    EXPECT_FALSE(KelWeakPtrExpired(&w));
    EXPECT_EQ(KelWeakPtrUseCount(&w), 2);

    // Locking makes a real owner, 2 to 3, and the destruct below brings the count back to 2. The
    // next two destructs are therefore the ones that decide the object's life.
    SharedPtr locked;
    ASSERT_EQ(KelSharedPtrConstructFromWeakPtr(&locked, &w), &locked);
    EXPECT_EQ(KelSharedPtrUseCount(&locked), 3);
    KelSharedPtrDestruct(&locked);

    KelSharedPtrDestruct(&a);
    EXPECT_EQ(destroyed, 0);
    KelSharedPtrDestruct(&b);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(KelWeakPtrExpired(&w));
    EXPECT_EQ(alloc.BlocksLive(), 1u);  // the object went back; the counting block stays for the weak pointer

    // Locking an expired pointer fails and leaves nothing that points at the
    // object that is gone.
    locked.object = reinterpret_cast<Object *>(&locked);
    EXPECT_EQ(KelSharedPtrConstructFromWeakPtr(&locked, &w), nullptr);
    EXPECT_EQ(locked.ref, nullptr);
    EXPECT_EQ(KelSharedPtrGet(&locked), nullptr);
    EXPECT_EQ(KelSharedPtrGetAllocator(&locked), nullptr);
    EXPECT_EQ(KelSharedPtrGetDeleter(&locked), nullptr);
    // Destructing the pointer after a failed lock must change no count, as it holds no block. The
    // totals at the end, one destruction and no live block, would show it otherwise.
    KelSharedPtrDestruct(&locked);

    KelWeakPtrDestruct(&w);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(KelSharedPtrTest, FailedBlockDoesNotTakeTheObject) {
    KelTestAllocator alloc;
    std::atomic<int> destroyed{0};
    Object *o = NewObject(alloc.Get(), 1, &destroyed);
    SharedPtr p;
    // The object is already allocated, so the next request, the one made to fail, is for the
    // counting block.
    alloc.FailNth(1);
    EXPECT_EQ(KelSharedPtrConstruct(&p, o, alloc.Get()), nullptr);
    EXPECT_EQ(KelSharedPtrUseCount(&p), 0);
    // The failed construct left p empty, so this destruct must not touch the object. Ownership
    // never passed to p, which is why the test hands the memory back itself.
    KelSharedPtrDestruct(&p);
    EXPECT_EQ(destroyed, 0);
    KelAllocatorDeallocate(alloc.Get(), o, sizeof(Object));
}

// A deleter is a plain function that gets just the object and the allocator, so its calls are
// counted in a global. The test that uses it sets it to 0 first.
int customDeletes = 0;
// Takes over the whole job of the default deleter, including giving the memory back with the right
// size, but leaves out the traits' Destruct.
void CountingDeleter(void *object, KelAllocator *a) {
    ++customDeletes;
    KelAllocatorDeallocate(a, object, sizeof(Object));
}

TEST(KelSharedPtrTest, AssignSwapAndReset) {
    KelTestAllocator alloc;
    std::atomic<int> destroyed{0};
    SharedPtr a;
    SharedPtr b;
    SharedPtr c;
    KelSharedPtrConstruct(&a, NewObject(alloc.Get(), 1, &destroyed), alloc.Get());
    customDeletes = 0;
    KelSharedPtrConstructWithDeleter(&b, NewObject(alloc.Get(), 2, &destroyed), CountingDeleter, alloc.Get());
    EXPECT_EQ(KelSharedPtrGetDeleter(&b), &CountingDeleter);

    KelSharedPtrConstructCopy(&c, &a);
    KelSharedPtrAssign(&c, &a);  // same block: counts unchanged
    EXPECT_EQ(KelSharedPtrUseCount(&a), 2);

    // Swap exchanges object and block together and touches no count. Afterwards a holds object 2
    // with one owner, and b holds object 1, shared with c.
    EXPECT_TRUE(KelSharedPtrSwap(&a, &b));
    EXPECT_EQ(KelSharedPtrGet(&a)->value, 2);
    EXPECT_EQ(KelSharedPtrGet(&b)->value, 1);
    // The order follows the object addresses, which the allocator decides, so the expected value
    // is computed rather than fixed.
    EXPECT_EQ(KelSharedPtrLess(&a, &b), KelSharedPtrGet(&a) < KelSharedPtrGet(&b));

    // c leaves object 1 (still held by b) for object 2; then b leaves object 1 for good.
    KelSharedPtrAssign(&c, &a);
    EXPECT_EQ(KelSharedPtrUseCount(&a), 2);
    EXPECT_EQ(KelSharedPtrUseCount(&b), 1);
    // b is the last owner of object 1, so assigning to it runs the default deleter. Object 2 is
    // then held by a, b and c.
    KelSharedPtrAssign(&b, &a);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(KelSharedPtrUseCount(&a), 3);

    // Three owners of object 2 drop to two here and to one when b is destructed. The custom
    // deleter runs when c, the last one, goes.
    EXPECT_EQ(KelSharedPtrReset(&a), &a);
    EXPECT_EQ(KelSharedPtrGet(&a), nullptr);
    KelSharedPtrReset(&a);  // empty: only clears
    KelSharedPtrDestruct(&b);
    EXPECT_EQ(customDeletes, 0);
    KelSharedPtrDestruct(&c);
    EXPECT_EQ(customDeletes, 1);
    EXPECT_EQ(destroyed, 1);  // the custom deleter does not Destruct
}

TEST(KelSharedPtrTest, WeakAssignSwapAndReset) {
    KelTestAllocator alloc;
    std::atomic<int> destroyed{0};
    SharedPtr a;
    SharedPtr b;
    // Two objects with a block each make four live blocks; the counts further down start from this
    // four.
    KelSharedPtrConstruct(&a, NewObject(alloc.Get(), 1, &destroyed), alloc.Get());
    KelSharedPtrConstruct(&b, NewObject(alloc.Get(), 2, &destroyed), alloc.Get());

    WeakPtr w1;
    WeakPtr w2;
    KelWeakPtrConstructFromSharedPtr(&w1, &a);
    KelWeakPtrConstructCopy(&w2, &w1);
    KelWeakPtrAssign(&w2, &w1);  // same block
    // w1 now watches b while w2 still watches a. The swap below crosses them, so w1 ends on a and
    // w2 on b.
    KelWeakPtrAssignFromSharedPtr(&w1, &b);
    EXPECT_EQ(KelWeakPtrGetAllocator(&w1), alloc.Get());
    EXPECT_TRUE(KelWeakPtrSwap(&w1, &w2));
    EXPECT_EQ(w1.object, a.object);
    EXPECT_EQ(w2.object, b.object);
    EXPECT_FALSE(KelWeakPtrEqual(&w1, &w2));
    // For two different pointers exactly one of the two orders may hold, so the results must
    // differ.
    EXPECT_NE(KelWeakPtrLess(&w1, &w2), KelWeakPtrLess(&w2, &w1));

    // a's object goes while w1 watches it; its block lives until w1 goes.
    KelSharedPtrDestruct(&a);
    EXPECT_TRUE(KelWeakPtrExpired(&w1));
    EXPECT_EQ(alloc.BlocksLive(), 3u);  // b's object and block, a's block
    // w1 was the last pointer to a's block, so the reset frees it: 3 live blocks become 2. An
    // empty weak pointer also reports itself as expired.
    EXPECT_EQ(KelWeakPtrReset(&w1), &w1);
    EXPECT_EQ(alloc.BlocksLive(), 2u);
    EXPECT_TRUE(KelWeakPtrExpired(&w1));
    KelWeakPtrReset(&w1);  // empty: only clears

    // Destroys object 2 and leaves its block, because w2 still watches it.
    KelSharedPtrDestruct(&b);
    EXPECT_EQ(alloc.BlocksLive(), 1u);  // b's block, held by w2
    KelWeakPtrDestruct(&w2);
    EXPECT_EQ(destroyed, 2);
}

TEST(KelSharedPtrTest, UntypedConversionsShareTheBlock) {
    KelTestAllocator alloc;
    std::atomic<int> destroyed{0};
    SharedPtr typed;
    KelSharedPtr_void untyped;
    KelWeakPtr_void weakUntyped;
    WeakPtr weakTyped;
    KelSharedPtrConstruct(&typed, NewObject(alloc.Get(), 7, &destroyed), alloc.Get());

    // A conversion between typed and untyped pointers joins the existing block instead of making a
    // new one, so the count seen through typed rises from 1 to 2.
    KelSharedPtrConstructFromOtherSharedPtr(&untyped, &typed);
    EXPECT_EQ(KelSharedPtrUseCount(&typed), 2);
    EXPECT_EQ(KelSharedPtrGet(&untyped), static_cast<void *>(KelSharedPtrGet(&typed)));

    // The weak pointers pass from typed to untyped and back to typed without adding an owner. Both
    // keep the block alive at the end of the test.
    KelWeakPtrConstructFromOtherSharedPtr(&weakUntyped, &typed);
    KelWeakPtrConstructFromOtherWeakPtr(&weakTyped, &weakUntyped);

    SharedPtr back;
    ASSERT_EQ(KelSharedPtrConstructFromOtherSharedPtr(&back, &untyped), &back);
    EXPECT_EQ(KelSharedPtrGet(&back)->value, 7);
    // The fourth owner after typed, untyped and back, obtained by locking through a weak pointer
    // of the other type.
    KelSharedPtr_void lockedUntyped;
    ASSERT_NE(KelSharedPtrConstructFromOtherWeakPtr(&lockedUntyped, &weakTyped), nullptr);
    EXPECT_EQ(KelSharedPtrUseCount(&typed), 4);

    // The last owner is untyped; the typed default deleter still runs and
    // frees the object with its own size (the test allocator checks it).
    KelSharedPtrDestruct(&typed);
    KelSharedPtrDestruct(&back);
    KelSharedPtrDestruct(&untyped);
    EXPECT_EQ(destroyed, 0);
    KelSharedPtrDestruct(&lockedUntyped);
    EXPECT_EQ(destroyed, 1);

    // With the object gone, locking across types must fail as it does within one type, and leave a
    // null object.
    SharedPtr relocked;
    EXPECT_EQ(KelSharedPtrConstructFromOtherWeakPtr(&relocked, &weakUntyped), nullptr);
    EXPECT_EQ(KelSharedPtrGet(&relocked), nullptr);
    // Two weak pointers still hold the block, so the first destruct leaves one live block and the
    // second frees it.
    KelWeakPtrDestruct(&weakUntyped);
    EXPECT_EQ(alloc.BlocksLive(), 1u);
    KelWeakPtrDestruct(&weakTyped);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

// A heap allocator that may be used from several threads at once.
std::atomic<long> threadedLive{0};
// The balance is shared by the threaded tests and compared with absolute values, so each test has
// to bring it back to 0 before it ends.
void *ThreadedAllocate(KelAllocator *, KelSizeT size) {
    ++threadedLive;
    return malloc(size);
}
void ThreadedDeallocate(KelAllocator *, void *block, KelSizeT) {
    --threadedLive;
    free(block);
}

// A round adds one owner by copying and a second by assigning, then releases both, so 8 times
// 20000 rounds must leave root with the count of 1 it started with. A lost update would show as a
// wrong count or an early destruction. The threads read root but never change it; what they
// contend for is the block.
TEST(KelSharedPtrThreadTest, CopiesAndReleasesOnManyThreads) {
    KelAllocator heap;
    KelAllocatorConstruct(&heap, ThreadedAllocate, ThreadedDeallocate, kelSizeTMax, nullptr);
    std::atomic<int> destroyed{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;

    SharedPtr root;
    ASSERT_NE(KelSharedPtrConstruct(&root, NewObject(&heap, 1, &destroyed), &heap), nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&root] {
            for (int i = 0; i < kRounds; ++i) {
                SharedPtr copy;
                KelSharedPtrConstructCopy(&copy, &root);
                SharedPtr second;
                // Assign gives up what its target held before, so the target has to be a valid
                // empty pointer first.
                KelSharedPtrConstructDefault(&second);
                KelSharedPtrAssign(&second, &copy);
                KelSharedPtrDestruct(&copy);
                KelSharedPtrDestruct(&second);
            }
        });
    }
    // Joining first makes the counts below final; read earlier, they could still include copies in
    // flight.
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(KelSharedPtrUseCount(&root), 1);
    EXPECT_EQ(destroyed, 0);
    KelSharedPtrDestruct(&root);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(threadedLive, 0);
}

// Threads lock a weak pointer while the owners go on other threads: every
// successful lock sees a live object, the deleter runs once per object, and
// the block goes with the last pointer of either kind.
TEST(KelSharedPtrThreadTest, LockingRacesTheLastRelease) {
    KelAllocator heap;
    KelAllocatorConstruct(&heap, ThreadedAllocate, ThreadedDeallocate, kelSizeTMax, nullptr);
    constexpr int kObjects = 200;
    constexpr int kThreads = 4;

    for (int round = 0; round < kObjects; ++round) {
        // Fresh for each round, so the object of one round cannot hide a missing or double
        // destruction in another.
        std::atomic<int> destroyed{0};
        SharedPtr owner;
        ASSERT_NE(KelSharedPtrConstruct(&owner, NewObject(&heap, round, &destroyed), &heap), nullptr);
        WeakPtr watch;
        KelWeakPtrConstructFromSharedPtr(&watch, &owner);

        // Each thread gets its own owner and its own weak pointer, so no pointer record is shared
        // between threads and the race is confined to the counting block.
        std::vector<SharedPtr> owners(kThreads);
        std::vector<WeakPtr> weaks(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            KelSharedPtrConstructCopy(&owners[t], &owner);
            KelWeakPtrConstructCopy(&weaks[t], &watch);
        }
        // The first owner goes before the threads start. From here on the object lives through the
        // four entries in owners and the locks taken from them.
        KelSharedPtrDestruct(&owner);

        std::atomic<int> badLocks{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value, since the loop changes it while the thread is running; the
            // rest outlives the join and can be captured by reference.
            threads.emplace_back([&, t] {
                // The loop has no upper bound: it ends when a lock fails. That cannot happen
                // before this thread has dropped its own owner, so each owner is released before
                // its thread leaves. The releases come at i = 0, 10, 20 and 30 for the four
                // threads, which spreads them among the others' locks.
                for (int i = 0;; ++i) {
                    SharedPtr locked;
                    if (!KelSharedPtrConstructFromWeakPtr(&locked, &weaks[t])) {
                        break;
                    }
                    // Checked while the lock is held, when the object must still exist. A
                    // destruction seen here would mean that a lock succeeded on a dying object.
                    if (KelSharedPtrGet(&locked)->value != round || destroyed.load() != 0) {
                        ++badLocks;
                    }
                    KelSharedPtrDestruct(&locked);
                    if (i == 10 * t) {
                        KelSharedPtrDestruct(&owners[t]);  // this thread's owner goes
                    }
                }
                // Leaves the block to the remaining weak pointers; watch, which no thread uses,
                // keeps it until after the join.
                KelWeakPtrDestruct(&weaks[t]);
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        EXPECT_EQ(badLocks, 0);
        EXPECT_EQ(destroyed, 1);
        EXPECT_TRUE(KelWeakPtrExpired(&watch));
        EXPECT_EQ(threadedLive, 1);  // only the block watched by `watch`
        KelWeakPtrDestruct(&watch);
        EXPECT_EQ(threadedLive, 0);
    }
}

TEST(KelSharedPtrDeathTest, ReleasingMoreOwnersThanExistAsserts) {
    KelTestAllocator alloc;
    std::atomic<int> destroyed{0};
    SharedPtr a;
    WeakPtr w;  // keeps the counting block alive past the last owner
    KelSharedPtrConstruct(&a, NewObject(alloc.Get(), 1, &destroyed), alloc.Get());
    KelWeakPtrConstructFromSharedPtr(&w, &a);
    // The address is saved up front, so the statement below can still reach the counts after a has
    // given up its hold.
    KelSharedPtrRefCount *ref = a.ref;
    // The statement runs in a child process. There the destruct takes the count from 1 to 0, and
    // the extra decrement makes it -1, which the assertion refuses.
    EXPECT_DEATH(
        {
            KelSharedPtrDestruct(&a);
            KelSharedPtrRefCountDecUseCount(ref);
        },
        "Assertion failed: \\(newVal >= 0\\), function KelSharedPtrRefCountDecUseCount");
    // The parent's pointers were not touched by the child, so they are released here in the usual
    // way.
    KelSharedPtrDestruct(&a);
    KelWeakPtrDestruct(&w);
}

}  // namespace
