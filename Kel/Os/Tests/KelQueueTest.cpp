/*
 * Tests a bounded first-in, first-out queue of pointers, first on one thread at its limits and
 * then with producers and consumers that block, spin, sleep and get stopped. Items are small
 * integers cast to pointers, so order and loss can be read from their values. The fixture holds
 * the queue and its allocator; a test builds the queue with Make, and TearDown destroys it unless
 * the ring pointer is null. Threaded tests join their threads before they examine the collected
 * results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Kel/Os/KelQueue.h"
#include "Kel/Testing/KelTestAllocator.h"

namespace {

// The result is a mere number and must never be dereferenced. Item(0) is the null pointer, which
// some tests use to show that a pop wrote nothing.
void *Item(uintptr_t n) { return reinterpret_cast<void *>(n); }

class KelQueueTest : public ::testing::Test {
  protected:
    void Make(KelSizeT capacity) { ASSERT_EQ(&q, KelQueueConstruct(&q, capacity, alloc.Get())); }
    void TearDown() override {
        // The ring pointer marks a live queue. A test that destroys the queue itself, or whose
        // construction fails, has to null it so that nothing is destroyed twice.
        if (q.ring) {
            KelQueueDestruct(&q);
        }
    }
    // Spins until n threads wait on the condition (queue mutex held for the read).
    void AwaitWaiters(KelCondition *c, int n) {
        // Waits for exactly n and has no timeout, so the caller must have started precisely that
        // many threads that will block on c.
        while (KelConditionGetNumWaiting(c) != n) {
            std::this_thread::yield();
        }
    }

    // Producers and consumers pass items through q: each exactly once, each
    // producer's in order.
    void HandOver() {
        // Needs a freshly made queue and leaves it stopped, so a caller must construct it again
        // before reuse.
        constexpr int producers = 4, consumers = 3, perProducer = 3000;
        // Item = producer << 20 | sequence (from 1), so order per producer can be checked.
        std::vector<std::vector<uintptr_t>> received(consumers);
        // Each consumer appends only to its own element of the vector sized above, so recording
        // needs no lock.
        std::vector<std::thread> threads;
        for (int c = 0; c < consumers; ++c) {
            threads.emplace_back([&, c] {
                void *out;
                KelQueuePopStatus status;
                // Only the stopped-and-empty status ends the loop. A plain stopped status still
                // delivers an item, which must be recorded.
                while ((status = KelQueuePop(&q, &out)) != KEL_QUEUE_POP_STOPPED_AND_EMPTY) {
                    received[c].push_back(reinterpret_cast<uintptr_t>(out));
                }
            });
        }
        std::vector<std::thread> producerThreads;
        for (int p = 0; p < producers; ++p) {
            producerThreads.emplace_back([&, p] {
                for (uintptr_t i = 1; i <= perProducer; ++i) {
                    ASSERT_TRUE(KelQueuePush(&q, Item(static_cast<uintptr_t>(p) << 20 | i)));
                }
            });
        }
        // Producers must finish before the stop, because a push to a stopped queue fails.
        // Consumers then drain what is left and exit.
        for (auto &t : producerThreads) {
            t.join();
        }
        KelQueueStop(&q);
        for (auto &t : threads) {
            t.join();
        }
        // One row of 3001 counters per producer, with column 0 unused as sequences start at 1.
        // Item 2 << 20 | 5 decodes to p = 2, i = 5 and lands in slot 2 * 3001 + 5 = 6007.
        std::vector<int> seen(producers * (perProducer + 1), 0);
        size_t total = 0;
        for (const auto &items : received) {
            // Starts anew for each consumer: the order in which different consumers recorded their
            // items relative to one another is unknown, so only the order within one list can be
            // checked.
            std::vector<uintptr_t> last(producers, 0);
            for (uintptr_t item : items) {
                uintptr_t p = item >> 20, i = item & 0xFFFFF;
                ASSERT_LT(p, static_cast<uintptr_t>(producers));
                EXPECT_GT(i, last[p]);  // each consumer sees each producer's items in order
                last[p] = i;
                ++seen[p * (perProducer + 1) + i];
            }
            total += items.size();
        }
        EXPECT_EQ(static_cast<size_t>(producers * perProducer), total);
        for (int p = 0; p < producers; ++p) {
            for (int i = 1; i <= perProducer; ++i) {
                ASSERT_EQ(1, seen[p * (perProducer + 1) + i]) << p << " " << i;
            }
        }
    }

    KelTestAllocator alloc;
    KelQueue q{};
};

TEST_F(KelQueueTest, TryPushAndTryPopAtTheLimits) {
    Make(3);
    EXPECT_EQ(3u, KelQueueCapacity(&q));
    EXPECT_EQ(4 * sizeof(void *), alloc.BytesLive());  // one slot always stays free
    // A marker value: a pop that finds nothing must leave the output alone.
    void *out = Item(99);
    EXPECT_EQ(KEL_QUEUE_POP_EMPTY, KelQueueTryPop(&q, &out));
    EXPECT_EQ(Item(99), out);
    EXPECT_FALSE(KelQueuePeek(&q, &out));
    for (uintptr_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(KelQueueTryPush(&q, Item(i)));
    }
    EXPECT_FALSE(KelQueueTryPush(&q, Item(4)));
    EXPECT_TRUE(KelQueueIsFull(&q));
    EXPECT_EQ(3u, KelQueueSize(&q));
    EXPECT_TRUE(KelQueuePeek(&q, &out));
    EXPECT_EQ(Item(1), out);
    EXPECT_EQ(KEL_QUEUE_POP_OK, KelQueueTryPop(&q, &out));
    EXPECT_EQ(Item(1), out);
    EXPECT_FALSE(KelQueueIsFull(&q));
}

// Pushes run 1, 2, 3, 4 and repeat, so 25 rounds move 61 items through five slots, and batches
// begin at varying positions. Each round pops as many as it pushed and so ends empty.
TEST_F(KelQueueTest, KeepsOrderAcrossManyWraps) {
    Make(4);
    uintptr_t next = 1, expected = 1;
    for (int round = 0; round < 25; ++round) {
        int pushes = 1 + round % 4;
        for (int i = 0; i < pushes; ++i) {
            ASSERT_TRUE(KelQueuePush_(&q, Item(next++)));
        }
        ASSERT_EQ(static_cast<KelSizeT>(pushes), KelQueueSize(&q));
        void *out;
        for (int i = 0; i < pushes; ++i) {
            ASSERT_EQ(KEL_QUEUE_POP_OK, KelQueuePop_(&q, &out));
            ASSERT_EQ(Item(expected++), out);
        }
    }
}

TEST_F(KelQueueTest, StoppedQueueDrainsThenReportsStoppedAndEmpty) {
    Make(5);
    ASSERT_TRUE(KelQueuePush(&q, Item(1)));
    ASSERT_TRUE(KelQueuePush(&q, Item(2)));
    KelQueueStop(&q);
    KelQueueStop(&q);  // a second stop changes nothing
    EXPECT_TRUE(KelQueueIsStopped(&q));
    EXPECT_FALSE(KelQueuePush(&q, Item(3)));
    EXPECT_FALSE(KelQueueTryPush(&q, Item(3)));
    void *out = nullptr;
    EXPECT_TRUE(KelQueuePeek(&q, &out));
    EXPECT_EQ(Item(1), out);
    // The stopped status comes with a valid item here; callers must not take it to mean that
    // nothing was popped.
    EXPECT_EQ(KEL_QUEUE_POP_STOPPED, KelQueuePop(&q, &out));
    EXPECT_EQ(Item(1), out);
    EXPECT_EQ(KEL_QUEUE_POP_STOPPED, KelQueueTryPop(&q, &out));
    EXPECT_EQ(Item(2), out);
    out = Item(77);
    EXPECT_EQ(KEL_QUEUE_POP_STOPPED_AND_EMPTY, KelQueuePop(&q, &out));
    EXPECT_EQ(KEL_QUEUE_POP_STOPPED_AND_EMPTY, KelQueueTryPop(&q, &out));
    EXPECT_EQ(Item(77), out);
}

TEST_F(KelQueueTest, StopReleasesBlockedProducersAndConsumers) {
    // Capacity 0 is empty and full at once: producers and consumers both block.
    Make(0);
    EXPECT_FALSE(KelQueueTryPush(&q, Item(1)));
    std::atomic<int> pushResults{0};
    std::atomic<int> emptyPops{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // A success would add 100 and a failure adds 1, so a total of 2 can only mean two
        // failures.
        threads.emplace_back([&] { pushResults += KelQueuePush(&q, Item(5)) ? 100 : 1; });
        threads.emplace_back([&] {
            void *out = Item(0);
            if (KelQueuePop(&q, &out) == KEL_QUEUE_POP_STOPPED_AND_EMPTY && out == Item(0)) {
                ++emptyPops;
            }
        });
    }
    // Stopping only after all four threads are asleep proves that the stop wakes them. With two
    // sleepers on each condition, waking just one would leave a join hanging.
    AwaitWaiters(&q.notFull, 2);
    AwaitWaiters(&q.notEmpty, 2);
    KelQueueStop(&q);
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(2, pushResults.load());  // both pushes failed
    EXPECT_EQ(2, emptyPops.load());
    EXPECT_EQ(0u, KelQueueSize(&q));
}

// Consumers that sleep at once, and consumers that spin first (taking items
// without waiting for the mutex).
TEST_F(KelQueueTest, ProducersAndConsumersHandOverEveryItemOnce) {
    for (const KelInt64 spinNs : {KelInt64{0}, KelInt64{20000}}) {
        // Built anew for each spin setting, since the previous round stopped the queue.
        Make(8);
        KelQueueSetPopSpin(&q, spinNs);
        HandOver();
        EXPECT_EQ(0u, q.items.load());
        KelQueueDestruct(&q);
        q.ring = nullptr;
    }
}

// A spinning consumer that has spun in vain sleeps: a push wakes it with the
// item, a stop with none.
TEST_F(KelQueueTest, ASpinningConsumerAsleepIsWokenByAPushAndByTheStop) {
    Make(4);
    // Spins for just a microsecond, so that the consumer soon gives up and goes to sleep.
    KelQueueSetPopSpin(&q, 1000);
    const auto awaitSleeper = [&] {
        for (;;) {
            pthread_mutex_lock(&q.mutex);
            const KelUint32 n = q.seqSleepers;
            pthread_mutex_unlock(&q.mutex);
            if (n == 1) return;
            std::this_thread::yield();
        }
    };
    std::vector<KelQueuePopStatus> statuses;
    std::vector<void *> got;
    std::thread consumer([&] {
        for (;;) {
            // Reset before each pop, so the last entry in got shows that the final pop left it
            // untouched.
            void *out = Item(0);
            const KelQueuePopStatus status = KelQueuePop(&q, &out);
            statuses.push_back(status);
            got.push_back(out);
            if (status == KEL_QUEUE_POP_STOPPED_AND_EMPTY) return;
        }
    });
    awaitSleeper();
    EXPECT_TRUE(KelQueuePush(&q, Item(7)));
    awaitSleeper();  // back asleep once it has taken the item
    void *two[2] = {Item(8), Item(9)};
    EXPECT_EQ(2u, KelQueuePushMany(&q, two, 2));
    while (KelQueueSize(&q) != 0) std::this_thread::yield();
    // Both items have to be out before the stop; otherwise their pops would report stopped instead
    // of the expected OK.
    awaitSleeper();
    KelQueueStop(&q);
    consumer.join();
    const std::vector<KelQueuePopStatus> expected = {KEL_QUEUE_POP_OK, KEL_QUEUE_POP_OK, KEL_QUEUE_POP_OK,
                                                     KEL_QUEUE_POP_STOPPED_AND_EMPTY};
    EXPECT_EQ(expected, statuses);
    EXPECT_EQ((std::vector<void *>{Item(7), Item(8), Item(9), Item(0)}), got);
    EXPECT_EQ(0u, q.seqSleepers);
}

// More items at once than the queue holds: the producer wakes the consumer
// for those in before it waits for room; all arrive in order.
TEST_F(KelQueueTest, PushManyWaitsForRoomAndKeepsOrder) {
    Make(3);
    std::vector<void *> items;
    for (uintptr_t i = 1; i <= 10; ++i) items.push_back(Item(i));
    std::vector<uintptr_t> got;
    std::thread consumer([&] {
        void *out;
        while (KelQueuePop(&q, &out) == KEL_QUEUE_POP_OK) got.push_back(reinterpret_cast<uintptr_t>(out));
    });
    // Ten items exceed the three places, so the call can return 10 only if the consumer makes room
    // while it is under way.
    EXPECT_EQ(10u, KelQueuePushMany(&q, items.data(), items.size()));
    EXPECT_EQ(4u, KelQueuePushMany(&q, items.data(), 4));
    while (KelQueueSize(&q) != 0) std::this_thread::yield();
    // Comes after the queue has drained, because this consumer quits on any status but OK and
    // would drop an item delivered with the stopped status.
    KelQueueStop(&q);
    consumer.join();
    const std::vector<uintptr_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4};
    EXPECT_EQ(expected, got);
    EXPECT_EQ(0u, KelQueuePushMany(&q, items.data(), 2));  // stopped
}

TEST_F(KelQueueTest, ConstructionFailuresLeaveNothingBehind) {
    alloc.FailNth(1);
    EXPECT_EQ(nullptr, KelQueueConstruct(&q, 3, alloc.Get()));
    alloc.FailNone();
    // One byte less than the four slots that capacity 3 needs, so the request is just too large.
    alloc.SetMaxSize(4 * sizeof(void *) - 1);
    EXPECT_EQ(nullptr, KelQueueConstruct(&q, 3, alloc.Get()));
    // Huge capacities test the size arithmetic: adding the spare slot to the maximum, or
    // multiplying the slot count by the pointer size, would wrap to a tiny request.
    EXPECT_EQ(nullptr, KelQueueConstruct(&q, kelSizeTMax, alloc.Get()));
    EXPECT_EQ(nullptr, KelQueueConstruct(&q, kelSizeTMax / sizeof(void *), alloc.Get()));
    // The single call is the one made to fail at the start.
    EXPECT_EQ(1u, alloc.AllocationCalls());  // sizes over the limit never reach the allocator
    EXPECT_EQ(0u, alloc.BlocksLive());
    q.ring = nullptr;
}

TEST(KelQueuePopStatusTest, Texts) {
    EXPECT_STREQ("OK", KelQueuePopStatusGetString(KEL_QUEUE_POP_OK));
    EXPECT_STREQ("Stopped", KelQueuePopStatusGetString(KEL_QUEUE_POP_STOPPED));
    EXPECT_STREQ("Empty", KelQueuePopStatusGetString(KEL_QUEUE_POP_EMPTY));
    EXPECT_STREQ("Stopped and empty", KelQueuePopStatusGetString(KEL_QUEUE_POP_STOPPED_AND_EMPTY));
    // The value 4 matches none of the named statuses and must reach the fallback text.
    EXPECT_STREQ("Invalid queue status", KelQueuePopStatusGetString(static_cast<KelQueuePopStatus>(4)));
}

}  // namespace
