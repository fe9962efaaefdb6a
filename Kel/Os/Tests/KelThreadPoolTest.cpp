#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelThreadPool.h"
#include "Kel/Testing/KelTestTimerSupport.h"

namespace {

using keltest::WaitFor;

// A gate that jobs wait behind until the test opens it. A test that ends
// early opens it on the way out and lets its jobs leave first.
struct Gate {
    Gate() = default;
    ~Gate() {
        open = true;
        WaitFor([this] { return waiting.load() == 0; });
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    std::atomic<bool> open{false};
    std::atomic<int> waiting{0};
    static void Job(void *d) {
        Gate *g = static_cast<Gate *>(d);
        ++g->waiting;
        WaitFor([g] { return g->open.load(); });
        --g->waiting;
    }
};

std::atomic<int> counted{0};
void Count(void *) { ++counted; }

class KelThreadPoolTest : public ::testing::Test {
  protected:
    void SetUp() override { counted = 0; }
    void TearDown() override {
        if (built) {
            KelThreadPoolDestruct(&pool);
        }
    }
    void Make(const char *name, KelUint32 threads, KelSizeT capacity = 16) {
        ASSERT_EQ(&pool, KelThreadPoolConstruct(&pool, name, KelThreadGetPriorityMin(), 0, threads, capacity,
                                                alloc.Get()));
        built = true;
    }
    // Threads with a record in the table.
    KelUint32 Records() {
        KelUint32 n = 0;
        for (KelSizeT i = 0; i < KelVectorSize(&pool.threads); ++i) {
            n += *KelVectorAt(&pool.threads, i) != nullptr;
        }
        return n;
    }

    keltest::OsModules modules;
    KelTestAllocator alloc;
    KelThreadPool pool{};
    bool built = false;
};

TEST_F(KelThreadPoolTest, ThreadsAreNamedAfterThePool) {
    Make("Codec thread", 2);
    struct Names {
        std::mutex mutex;
        std::set<std::string> names;
        std::atomic<int> arrived{0};
    } names;
    // Each job holds its thread until both have arrived, so both threads take one.
    auto job = [](void *d) {
        Names *n = static_cast<Names *>(d);
        {
            std::lock_guard<std::mutex> lock(n->mutex);
            n->names.insert(KelThreadGetName(KelThreadSelf()));
        }
        ++n->arrived;
        WaitFor([n] { return n->arrived.load() >= 2; });
    };
    ASSERT_TRUE(KelThreadPoolExecute(&pool, job, &names));
    ASSERT_TRUE(KelThreadPoolExecute(&pool, job, &names));
    EXPECT_TRUE(WaitFor([&] { return names.arrived.load() == 2; }));
    KelThreadPoolDestruct(&pool);  // the jobs use names: they end before it goes
    built = false;
    EXPECT_EQ((std::set<std::string>{"Codec thread-0", "Codec thread-1"}), names.names);
}

TEST_F(KelThreadPoolTest, JobsRunOnThePoolThreads) {
    Make("Pool", 3, 4);
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(KelThreadPoolExecute(&pool, Count, nullptr));  // waits while the queue is full
    }
    ASSERT_TRUE(WaitFor([] { return counted.load() == 500; }));
    EXPECT_EQ(3u, KelThreadPoolGetNumThreads(&pool));
    EXPECT_TRUE(KelThreadPoolSetThreadParameters(&pool, KelThreadGetPriorityMin(), 0));
}

// Bursts of jobs queued at once (more than the queue holds, more than one
// batch), on threads that sleep at once and on threads that spin first.
TEST_F(KelThreadPoolTest, ExecuteManyRunsEveryJobOnce) {
    Make("Pool", 3, 4);
    std::vector<void *> data(37, nullptr);
    for (const KelInt64 spinNs : {KelInt64{0}, KelInt64{20000}}) {
        KelThreadPoolSetIdleSpin(&pool, spinNs);
        counted = 0;
        for (int burst = 0; burst < 20; ++burst) {
            const auto n = static_cast<KelUint32>(1 + burst * 7 % data.size());
            ASSERT_EQ(n, KelThreadPoolExecuteMany(&pool, Count, data.data(), n));
        }
        int expected = 0;
        for (int burst = 0; burst < 20; ++burst) expected += static_cast<int>(1 + burst * 7 % data.size());
        ASSERT_TRUE(WaitFor([&] { return counted.load() == expected; }));
    }
    KelQueueStop(&pool.queue);
    EXPECT_EQ(0u, KelThreadPoolExecuteMany(&pool, Count, data.data(), 3));
    EXPECT_EQ(0u, KelQueueSize(&pool.queue));
}

TEST_F(KelThreadPoolTest, TryExecuteRefusesAFullQueueWhileExecuteWaits) {
    Make("Pool", 1, 1);
    Gate gate;
    ASSERT_TRUE(KelThreadPoolExecute(&pool, Gate::Job, &gate));
    ASSERT_TRUE(WaitFor([&] { return gate.waiting.load() == 1; }));  // the thread is busy
    ASSERT_TRUE(KelThreadPoolTryExecute(&pool, Count, nullptr));      // fills the queue
    const size_t live = alloc.BlocksLive();
    EXPECT_FALSE(KelThreadPoolTryExecute(&pool, Count, nullptr));
    EXPECT_EQ(live, alloc.BlocksLive());  // the refused job was freed

    std::atomic<bool> queued{false};
    keltest::Threads producer([&] { gate.open = true; });
    producer.Start([&] { queued = KelThreadPoolExecute(&pool, Count, nullptr); });
    ASSERT_TRUE(WaitFor([&] { return KelConditionGetNumWaiting(&pool.queue.notFull) == 1; }));
    EXPECT_FALSE(queued.load());
    gate.open = true;
    producer.Join();
    EXPECT_TRUE(queued.load());
    ASSERT_TRUE(WaitFor([] { return counted.load() == 2; }));
}

TEST_F(KelThreadPoolTest, ShrinkAndGrowReuseThreadNumbers) {
    Make("Pool", 4);
    EXPECT_TRUE(KelThreadPoolSetNumThreads(&pool, 4));  // the same number changes nothing
    EXPECT_EQ(4u, Records());

    // Jobs queued before the shrink are all taken before it returns.
    Gate gate;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(KelThreadPoolExecute(&pool, Gate::Job, &gate));
    }
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(KelThreadPoolExecute(&pool, Count, nullptr));
    }
    std::atomic<bool> shrunk{false};
    keltest::Threads shrinker([&] { gate.open = true; });
    shrinker.Start([&] { shrunk = KelThreadPoolSetNumThreads(&pool, 2); });
    ASSERT_TRUE(WaitFor([&] { return gate.waiting.load() == 4; }));
    EXPECT_FALSE(shrunk.load());
    gate.open = true;
    shrinker.Join();
    EXPECT_TRUE(shrunk.load());
    EXPECT_EQ(6, counted.load());
    EXPECT_EQ(2u, KelThreadPoolGetNumThreads(&pool));
    EXPECT_EQ(2u, pool.runningThreads);
    EXPECT_EQ(2u, Records());

    ASSERT_TRUE(KelThreadPoolSetNumThreads(&pool, 4));
    EXPECT_EQ(4u, Records());
    EXPECT_EQ(4u, KelVectorSize(&pool.threads));  // the free entries were refilled

    ASSERT_TRUE(KelThreadPoolSetNumThreads(&pool, 6));
    EXPECT_EQ(6u, Records());
    ASSERT_TRUE(KelThreadPoolSetNumThreads(&pool, 0));
    EXPECT_EQ(0u, Records());
    EXPECT_FALSE(KelThreadPoolExecute(&pool, Count, nullptr));
    EXPECT_FALSE(KelThreadPoolTryExecute(&pool, Count, nullptr));
    EXPECT_EQ(0u, KelQueueSize(&pool.queue));
}

TEST_F(KelThreadPoolTest, QueuedJobsAreFreedUnrunAtDestruction) {
    Make("Pool", 1, 8);
    Gate gate;
    ASSERT_TRUE(KelThreadPoolExecute(&pool, Gate::Job, &gate));
    ASSERT_TRUE(WaitFor([&] { return gate.waiting.load() == 1; }));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(KelThreadPoolExecute(&pool, Count, nullptr));
    }
    keltest::Threads opener;
    opener.Start([&] {
        WaitFor([&] { return KelQueueIsStopped(&pool.queue); });
        gate.open = true;  // the running job finishes once destruction began
    });
    KelThreadPoolDestruct(&pool);
    built = false;
    opener.Join();
    EXPECT_EQ(0, counted.load());
    EXPECT_EQ(0u, alloc.BlocksLive());  // every job freed once (a second free would be reported)
}

TEST_F(KelThreadPoolTest, AFailedMarkerMakesTheShrinkFalseWithoutHanging) {
    Make("Pool", 3);
    alloc.FailNth(2);  // the second stop marker
    EXPECT_FALSE(KelThreadPoolSetNumThreads(&pool, 1));
    alloc.FailNone();
    EXPECT_EQ(1u, KelThreadPoolGetNumThreads(&pool));
    EXPECT_EQ(2u, pool.runningThreads);  // only the queued marker retired a thread
    EXPECT_EQ(2u, Records());
    ASSERT_TRUE(KelThreadPoolExecute(&pool, Count, nullptr));
    ASSERT_TRUE(WaitFor([] { return counted.load() == 1; }));
}

TEST_F(KelThreadPoolTest, AShrinkOnAStoppedQueueReturnsFalse) {
    Make("Pool", 2);
    KelQueueStop(&pool.queue);  // as during a destruction: the threads end
    EXPECT_FALSE(KelThreadPoolSetNumThreads(&pool, 0));
    EXPECT_FALSE(KelThreadPoolExecute(&pool, Count, nullptr));
}

TEST_F(KelThreadPoolTest, AFailedGrowIsMadeUpByTheNextChange) {
    Make("Pool", 1);
    // Grow to 3: the second new thread's record cannot be allocated.
    alloc.FailNth(5);  // table; record, start argument, name of the first; record of the second
    EXPECT_FALSE(KelThreadPoolSetNumThreads(&pool, 3));
    alloc.FailNone();
    EXPECT_EQ(3u, KelThreadPoolGetNumThreads(&pool));
    EXPECT_EQ(2u, pool.runningThreads);
    // Counted from the threads that run: the shrink retires exactly one.
    EXPECT_TRUE(KelThreadPoolSetNumThreads(&pool, 1));
    EXPECT_EQ(1u, pool.runningThreads);
    EXPECT_TRUE(KelThreadPoolSetNumThreads(&pool, 3));
    EXPECT_EQ(3u, pool.runningThreads);
}

TEST_F(KelThreadPoolTest, ConstructionUndoesPartialWork) {
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
        if (KelThreadPoolConstruct(&pool, "Pool", KelThreadGetPriorityMin(), 0, 3, 4, alloc.Get()) == nullptr) {
            return false;
        }
        KelThreadPoolDestruct(&pool);
        return true;
    }, {.throughSuccesses = true});
    EXPECT_GE(failures, 8u);
    EXPECT_EQ(nullptr,
              KelThreadPoolConstruct(&pool, "Pool", KelThreadGetPriorityMax() + 1, 0, 2, 4, alloc.Get()));
    EXPECT_EQ(0u, alloc.BlocksLive());
}

TEST_F(KelThreadPoolTest, ANullJobFunctionIsAnAssertion) {
    Make("Pool", 1);
    EXPECT_DEATH(KelThreadPoolExecute(&pool, nullptr, nullptr), "func != NULL");
}

}  // namespace
