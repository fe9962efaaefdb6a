#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Kel/Os/KelPoolAllocator.h"
#include "Kel/Testing/KelTestTimerSupport.h"

namespace {

using keltest::WaitFor;

constexpr KelSizeT kPageHeader = kelPoolAllocatorPageHeaderSize;

KelUint64 Stat(KelPoolAllocatorStat s) { return KelPoolAllocatorGetStat(s); }

class KelPoolAllocatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelPoolAllocatorInitialize());  // registers the category the capture listens to
        capture = std::make_unique<keltest::LogCapture>("error@KelPoolAllocator");
    }
    void TearDown() override {
        if (built) {
            EXPECT_EQ(&pool, KelPoolAllocatorDestruct(&pool));
        }
        KelPoolAllocatorUninitialize();
        capture.reset();
    }
    void Make(KelSizeT blockSize, KelUint32 blocksPerPage) {
        ASSERT_EQ(&pool, KelPoolAllocatorConstruct(&pool, pages.Get(), states.Get(), blockSize, blocksPerPage));
        built = true;
    }
    void *Allocate(KelSizeT size) { return KelAllocatorAllocate(&pool, size); }
    void Free(void *p, KelSizeT size) { KelAllocatorDeallocate(&pool, p, size); }

    keltest::OsModules modules;
    std::unique_ptr<keltest::LogCapture> capture;
    KelTestAllocator pages;
    KelTestAllocator states;
    KelAllocator pool{};
    bool built = false;
};

TEST_F(KelPoolAllocatorTest, BlockAndPageSizesFollowTheLayout) {
    struct Case {
        KelSizeT blockSize;
        KelUint32 blocksPerPage;
        KelSizeT stride;
        KelSizeT maxSize;
    };
    // The block header takes 16 bytes and the user area is a multiple of 16.
    const Case cases[] = {
        {28, 4, 48, 28},
        {2, 4, 32, sizeof(void *)},  // a free block holds a link pointer
        {16, 256, 32, 16},
        {17, 3, 48, 17},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.stride, KelPoolAllocatorStrideFor(c.blockSize));
        Make(c.blockSize, c.blocksPerPage);
        EXPECT_EQ(c.maxSize, KelAllocatorGetMaxSize(&pool));
        void *p = Allocate(c.maxSize);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
        memset(p, 0x5A, c.maxSize);
        EXPECT_EQ(c.blocksPerPage * c.stride + kPageHeader, pages.BytesLive()) << c.blockSize;
        EXPECT_EQ(nullptr, Allocate(c.maxSize + 1));
        Free(p, c.maxSize);
        EXPECT_EQ(&pool, KelPoolAllocatorDestruct(&pool));
        built = false;
        EXPECT_EQ(nullptr, pool.userData);
    }
    EXPECT_EQ(4u, capture->Count("Invalid Allocation Size"));
    EXPECT_EQ(4u, Stat(KEL_POOL_ALLOCATOR_STAT_INVALID_SIZE));
}

TEST_F(KelPoolAllocatorTest, ConstructionRefusals) {
    // 256 blocks of 16 need 256 * 32 + 32 = 8,224 bytes per page.
    pages.SetMaxSize(8223);
    EXPECT_EQ(nullptr, KelPoolAllocatorConstruct(&pool, pages.Get(), states.Get(), 16, 256));
    EXPECT_EQ(1u, capture->Count("Requested Page Is Too Large"));
    pages.SetMaxSize(8224);
    ASSERT_EQ(&pool, KelPoolAllocatorConstruct(&pool, pages.Get(), states.Get(), 16, 256));
    EXPECT_EQ(&pool, KelPoolAllocatorDestruct(&pool));
    pages.SetMaxSize(kelSizeTMax);

    EXPECT_EQ(nullptr, KelPoolAllocatorConstruct(&pool, pages.Get(), states.Get(), 0, 4));
    EXPECT_EQ(nullptr, KelPoolAllocatorConstruct(&pool, pages.Get(), states.Get(), 16, 0));
    EXPECT_EQ(2u, capture->Count("Invalid Construct Parameters"));
    // A page must fit 32 bits.
    EXPECT_EQ(nullptr, KelPoolAllocatorConstruct(&pool, pages.Get(), states.Get(), 1 << 20, 1 << 13));
    EXPECT_EQ(2u, Stat(KEL_POOL_ALLOCATOR_STAT_PAGE_TOO_LARGE));

    states.FailNth(1);
    EXPECT_EQ(nullptr, KelPoolAllocatorConstruct(&pool, pages.Get(), states.Get(), 16, 4));
    EXPECT_EQ(1u, capture->Count("Initialization Failed"));
    EXPECT_EQ(0u, states.BlocksLive());

    KelPoolAllocatorUninitialize();
    EXPECT_EQ(nullptr, KelPoolAllocatorConstruct(&pool, pages.Get(), states.Get(), 16, 4));
    EXPECT_EQ(1u, capture->Count("Not Initialized"));
    EXPECT_TRUE(KelPoolAllocatorInitialize());
    EXPECT_DEATH(KelPoolAllocatorConstruct(&pool, nullptr, states.Get(), 16, 4), "pageAlloc");
}

TEST_F(KelPoolAllocatorTest, InitializeTwiceAndUninitializeTwiceAreCounted) {
    EXPECT_FALSE(KelPoolAllocatorInitialize());
    EXPECT_EQ(1u, capture->Count("Already Initialized"));
    EXPECT_EQ(1u, Stat(KEL_POOL_ALLOCATOR_STAT_ALREADY_INITIALIZED));
    KelPoolAllocatorUninitialize();
    KelPoolAllocatorUninitialize();
    EXPECT_EQ(1u, capture->Count("Not Initialized"));
    ASSERT_TRUE(KelPoolAllocatorInitialize());
    EXPECT_EQ(0u, Stat(KEL_POOL_ALLOCATOR_STAT_NOT_INITIALIZED));  // the counters start again at 0
}

TEST_F(KelPoolAllocatorTest, PagesGrowWithDemandAndFreeUnusedPagesTrims) {
    Make(24, 4);
    std::vector<void *> blocks;
    for (int i = 0; i < 4; ++i) {
        blocks.push_back(Allocate(24));
        ASSERT_NE(nullptr, blocks.back());
    }
    EXPECT_EQ(1, KelPoolAllocatorGetTotalPagesCount(&pool));
    EXPECT_EQ(0, KelPoolAllocatorGetFreeBlockCount(&pool));
    // Blocks come in address order, a stride apart.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(static_cast<ptrdiff_t>(KelPoolAllocatorStrideFor(24)),
                  static_cast<char *>(blocks[i]) - static_cast<char *>(blocks[i - 1]));
    }
    void *fifth = Allocate(24);
    ASSERT_NE(nullptr, fifth);
    EXPECT_EQ(2, KelPoolAllocatorGetTotalPagesCount(&pool));
    EXPECT_EQ(3, KelPoolAllocatorGetFreeBlockCount(&pool));

    for (void *p : blocks) {
        Free(p, 24);
    }
    EXPECT_EQ(7, KelPoolAllocatorGetFreeBlockCount(&pool));
    EXPECT_EQ(1, KelPoolAllocatorGetUnusedPagesCount(&pool));
    EXPECT_EQ(1, KelPoolAllocatorFreeUnusedPages(&pool));
    EXPECT_EQ(1, KelPoolAllocatorGetTotalPagesCount(&pool));
    EXPECT_EQ(3, KelPoolAllocatorGetFreeBlockCount(&pool));  // only the second page's blocks remain
    EXPECT_EQ(1u, pages.BlocksLive());

    Free(fifth, 24);
    EXPECT_EQ(1, KelPoolAllocatorFreeUnusedPages(&pool));
    EXPECT_EQ(0, KelPoolAllocatorGetFreeBlockCount(&pool));
    EXPECT_EQ(0, KelPoolAllocatorGetTotalPagesCount(&pool));
    EXPECT_EQ(0u, pages.BlocksLive());
    // The pool works on after trimming.
    void *again = Allocate(10);
    ASSERT_NE(nullptr, again);
    Free(again, 10);
    EXPECT_EQ(2u + 1u, Stat(KEL_POOL_ALLOCATOR_STAT_PAGES_ALLOCATED));
    EXPECT_EQ(2u, Stat(KEL_POOL_ALLOCATOR_STAT_PAGES_FREED));
    EXPECT_EQ(6u, Stat(KEL_POOL_ALLOCATOR_STAT_BLOCKS_ALLOCATED));
    EXPECT_EQ(6u, Stat(KEL_POOL_ALLOCATOR_STAT_BLOCKS_FREED));
}

TEST_F(KelPoolAllocatorTest, BadReleasesAreRefusedWithoutDamage) {
    Make(32, 4);
    void *a = Allocate(32);
    void *b = Allocate(32);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    Free(a, 32);
    const KelInt freeBlocks = KelPoolAllocatorGetFreeBlockCount(&pool);

    Free(a, 32);  // twice
    EXPECT_EQ(1u, capture->Count("Block is already deallocated"));
    EXPECT_EQ(freeBlocks, KelPoolAllocatorGetFreeBlockCount(&pool));

    Free(static_cast<char *>(b) + 4, 32);  // inside a block
    Free(static_cast<char *>(b) - 16, 32);  // its header
    // Pointers that are not the pool's are refused without reading the
    // memory before them: this block has no readable bytes there (the
    // sanitizer would report a read).
    void *foreign = malloc(8);
    Free(foreign, 8);
    free(foreign);
    int onStack = 0;
    Free(&onStack, 4);
    EXPECT_EQ(4u, capture->Count("Invalid user pointer"));
    EXPECT_EQ(freeBlocks, KelPoolAllocatorGetFreeBlockCount(&pool));

    Free(nullptr, 32);  // nothing
    Free(b, 64);        // a wrong size is reported, and the release goes on
    EXPECT_EQ(1u, capture->Count("Invalid Allocation Size"));
    EXPECT_EQ(freeBlocks + 1, KelPoolAllocatorGetFreeBlockCount(&pool));
    EXPECT_EQ(1, KelPoolAllocatorGetUnusedPagesCount(&pool));
}

// A release is accepted only on a block boundary. Strides with an odd factor
// (48 = 16 x 3, 1040 = 16 x 65) and powers of two (32, 64), at every 16-byte
// offset across a page: only the block starts are the pool's.
TEST_F(KelPoolAllocatorTest, ReleasesOffABlockBoundaryAreRefusedForEveryStride) {
    for (KelSizeT blockSize : {1, 28, 48, 1024}) {
        SCOPED_TRACE(blockSize);
        Make(blockSize, 5);
        const KelSizeT stride = KelPoolAllocatorStrideFor(blockSize);
        char *first = static_cast<char *>(Allocate(blockSize));
        ASSERT_NE(nullptr, first);
        const KelUint64 refusedBefore = Stat(KEL_POOL_ALLOCATOR_STAT_INVALID_POINTER);
        KelUint64 offBoundary = 0;
        for (KelSizeT offset = 16; offset < 5 * stride; offset += 16) {
            if (offset % stride != 0) {
                Free(first + offset, blockSize);
                ++offBoundary;
            }
        }
        EXPECT_EQ(offBoundary, Stat(KEL_POOL_ALLOCATOR_STAT_INVALID_POINTER) - refusedBefore);
        EXPECT_EQ(4, KelPoolAllocatorGetFreeBlockCount(&pool));
        for (int i = 1; i < 5; ++i) {  // the other blocks, in address order
            EXPECT_EQ(first + i * stride, Allocate(blockSize));
        }
        for (int i = 4; i >= 0; --i) {
            Free(first + i * stride, blockSize);
        }
        EXPECT_EQ(5, KelPoolAllocatorGetFreeBlockCount(&pool));
        EXPECT_EQ(&pool, KelPoolAllocatorDestruct(&pool));
        built = false;
    }
}
TEST_F(KelPoolAllocatorTest, PageAllocatorFailuresReachTheCaller) {
    Make(16, 2);
    pages.FailNth(1);
    EXPECT_EQ(nullptr, Allocate(16));
    EXPECT_EQ(1u, capture->Count("Page allocation falied"));
    EXPECT_EQ(1u, capture->Count("Block allocation falied"));
    EXPECT_EQ(1u, Stat(KEL_POOL_ALLOCATOR_STAT_BLOCK_ALLOCATION_FAILED));
    EXPECT_EQ(1u, Stat(KEL_POOL_ALLOCATOR_STAT_PAGE_ALLOCATION_FAILED));
    // The page index cannot grow: the page goes back and the request fails.
    states.FailNth(1);
    EXPECT_EQ(nullptr, Allocate(16));
    EXPECT_EQ(0u, pages.BlocksLive());
    void *p = Allocate(16);
    ASSERT_NE(nullptr, p);
    Free(p, 16);
}

TEST_F(KelPoolAllocatorTest, InvalidPoolsAreRefused) {
    KelAllocator empty{};
    KelAllocatorConstruct(&empty, nullptr, nullptr, 16, nullptr);
    EXPECT_EQ(-1, KelPoolAllocatorGetTotalPagesCount(&empty));
    EXPECT_EQ(-1, KelPoolAllocatorFreeUnusedPages(&empty));
    EXPECT_EQ(nullptr, KelPoolAllocatorDestruct(&empty));
    EXPECT_FALSE(KelPoolAllocatorResize(&empty, 16, 4));
    EXPECT_EQ(4u, capture->Count("Null Pool Allocator Pointer"));
    EXPECT_DEATH(KelPoolAllocatorGetFreeBlockCount(nullptr), "pool");
}

TEST_F(KelPoolAllocatorTest, StatisticsCountPagesAndBytes) {
    KelUint32 pagesHeld = 99, bytes = 99;
    EXPECT_EQ(0u, KelPoolAllocatorGetStats(&pagesHeld, &bytes));
    EXPECT_EQ(0u, pagesHeld);
    Make(16, 8);
    void *p = Allocate(16);
    const KelUint32 pageBytes = 8 * 32 + kPageHeader;
    EXPECT_EQ(pageBytes, KelPoolAllocatorGetStats(&pagesHeld, &bytes));
    EXPECT_EQ(1u, pagesHeld);
    EXPECT_EQ(pageBytes, bytes);
    Free(p, 16);
    EXPECT_EQ(&pool, KelPoolAllocatorDestruct(&pool));
    built = false;
    EXPECT_EQ(0u, KelPoolAllocatorGetStats(&pagesHeld, &bytes));
    EXPECT_EQ(0u, pagesHeld);

    keltest::LogCapture debug("debug@KelPoolAllocator");
    KelPoolAllocatorStatLog();
    std::vector<keltest::LogCapture::Line> lines = debug.Find("\nKEL Pool Allocator statistics\n");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("\nKEL Pool Allocator statistics\n"
              "-------------------------------------------\n"
              "  0 :      1      1      1      1      0 \n"
              "  5 :      0      0      0      0      0 \n"
              " 10 :      0      0      0      0      0 \n"
              " 15 :      0      0      0 \n",
              lines[0].message);
    EXPECT_EQ("KelPoolAllocatorLogBuf_", lines[0].function);
}

TEST_F(KelPoolAllocatorTest, ErrorsNameTheStatisticsFunction) {
    Make(16, 2);
    EXPECT_EQ(nullptr, Allocate(17));
    std::vector<keltest::LogCapture::Line> lines = capture->Find("Invalid Allocation Size");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("KelPoolAllocatorStatAdd_", lines[0].function);
    EXPECT_EQ(KEL_LOG_LEVEL_ERROR, lines[0].level);
}

// ---- resize ----

class KelPoolAllocatorResizeTest : public KelPoolAllocatorTest {
  protected:
    // The collector lingers 2 s on the monotonic clock; the pump moves it.
    void SetUp() override {
        KelPoolAllocatorTest::SetUp();
        pump.Start(KelTimeMsecs(50));
    }
    void TearDown() override {
        KelPoolAllocatorTest::TearDown();  // joins the collector
        pump.Stop();
    }
    keltest::ClockPump pump;
};

TEST_F(KelPoolAllocatorResizeTest, BlocksOfEarlierSizesNeverServeNewRequests) {
    Make(16, 4);
    std::vector<void *> old;
    for (int i = 0; i < 6; ++i) {
        old.push_back(Allocate(16));  // a full page and part of a second
    }
    Free(old[5], 16);
    Free(old[4], 16);  // the second page is now entirely free
    old.resize(4);
    ASSERT_EQ(2u, pages.BlocksLive());

    ASSERT_TRUE(KelPoolAllocatorResize(&pool, 64, 2));
    EXPECT_EQ(64u, KelAllocatorGetMaxSize(&pool));
    EXPECT_EQ(0, KelPoolAllocatorGetFreeBlockCount(&pool));
    // The collector returns the page that was entirely free.
    ASSERT_TRUE(WaitFor([&] { return pages.BlocksLive() == 1; }));

    // Releases of old blocks do not feed the free list: every new block
    // comes from a page of the new size and takes 64 bytes.
    Free(old[0], 16);
    Free(old[1], 16);
    EXPECT_EQ(0, KelPoolAllocatorGetFreeBlockCount(&pool));
    std::set<void *> oldSet(old.begin(), old.end());
    void *fresh[3];
    for (void *&p : fresh) {
        p = Allocate(64);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, oldSet.count(p));
        memset(p, 0x77, 64);
    }
    EXPECT_EQ(3u, pages.BlocksLive());  // the old page and two new ones
    // The old page goes once its last block is back.
    Free(old[2], 16);
    EXPECT_EQ(3u, pages.BlocksLive());
    Free(old[3], 16);
    EXPECT_EQ(2u, pages.BlocksLive());
    Free(old[3], 16);  // its page is gone: no longer the pool's block
    EXPECT_EQ(1u, capture->Count("Invalid user pointer"));
    for (void *p : fresh) {
        Free(p, 64);
    }
    // Refusals leave the pool as it was.
    EXPECT_FALSE(KelPoolAllocatorResize(&pool, 0, 2));
    EXPECT_EQ(1u, capture->Count("Invalid Construct Parameters"));
    EXPECT_EQ(64u, KelAllocatorGetMaxSize(&pool));
    states.FailNth(1);
    EXPECT_FALSE(KelPoolAllocatorResize(&pool, 8, 2));
    EXPECT_EQ(64u, KelAllocatorGetMaxSize(&pool));
}

TEST_F(KelPoolAllocatorResizeTest, DestructionReturnsPagesStillInUse) {
    Make(16, 4);
    void *p = Allocate(16);
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(KelPoolAllocatorResize(&pool, 32, 4));
    void *q = Allocate(32);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(2, KelPoolAllocatorGetTotalPagesCount(&pool));
    EXPECT_EQ(&pool, KelPoolAllocatorDestruct(&pool));  // both blocks still out
    built = false;
    EXPECT_EQ(0u, pages.BlocksLive());
    EXPECT_EQ(0u, states.BlocksLive());
}

TEST_F(KelPoolAllocatorResizeTest, ResizeUnderConcurrentUse) {
    Make(16, 8);
    constexpr int kThreads = 4;
    std::atomic<bool> done{false};
    std::atomic<int> corrupted{0};
    std::atomic<long> served{0};
    keltest::Threads users([&] { done = true; });
    for (int t = 0; t < kThreads; ++t) {
        users.Start([&, t] {
            std::mt19937 rng(t);
            const KelSizeT sizes[] = {8, 16, 40, 64};
            std::vector<std::pair<unsigned char *, KelSizeT>> held;
            unsigned char tag = static_cast<unsigned char>(t * 50);
            while (!done) {
                const KelSizeT size = sizes[rng() % 4];
                unsigned char *p = static_cast<unsigned char *>(KelAllocatorAllocate(&pool, size));
                if (p != nullptr) {  // a request above the current size is refused
                    memset(p, ++tag, size);
                    held.push_back({p, size});
                    ++served;
                }
                if (held.size() > 16 || (rng() % 3 == 0 && !held.empty())) {
                    const size_t i = rng() % held.size();
                    auto [q, n] = held[i];
                    for (KelSizeT k = 1; k < n; ++k) {
                        if (q[k] != q[0]) {
                            ++corrupted;
                            break;
                        }
                    }
                    KelAllocatorDeallocate(&pool, q, n);
                    held.erase(held.begin() + static_cast<ptrdiff_t>(i));
                }
            }
            for (auto [q, n] : held) {
                KelAllocatorDeallocate(&pool, q, n);
            }
        });
    }
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(KelPoolAllocatorResize(&pool, round % 2 == 0 ? 64 : 16, 4 + round % 5));
        const long before = served.load();
        ASSERT_TRUE(WaitFor([&] { return served.load() > before + 200; }));
    }
    done = true;
    users.Join();
    EXPECT_EQ(0, corrupted.load());
    EXPECT_EQ(capture->Find("").size(), capture->Find("Invalid Allocation Size").size());
    // Every retired page went back once its blocks did; only current pages remain.
    KelPoolAllocatorFreeUnusedPages(&pool);
    EXPECT_EQ(0u, pages.BlocksLive());
}

// ---- thread caches ----

// A thread that runs jobs on demand and lives between them, so that its
// cache of free blocks stays with it.
class Worker {
  public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() { Stop(); }
    void *Run(std::function<void *()> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = std::move(job);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !job_; });
        return result_;
    }
    void Stop() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stop_ = true;
                changed_.notify_all();
            }
            thread_.join();
        }
    }

  private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || job_; });
            if (stop_) {
                return;
            }
            result_ = job_();
            job_ = nullptr;
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void *()> job_;
    void *result_ = nullptr;
    bool stop_ = false;
    std::thread thread_;
};

TEST_F(KelPoolAllocatorTest, ThreadCachesGoBackWhenTheirThreadsEnd) {
    Make(32, 8);
    // Allocated on one thread, released on another; both end.
    std::vector<void *> blocks(20);
    std::thread([&] {
        for (void *&b : blocks) {
            b = Allocate(32);
        }
    }).join();
    std::thread([&] {
        for (void *b : blocks) {
            Free(b, 32);
        }
    }).join();
    EXPECT_EQ(24, KelPoolAllocatorGetFreeBlockCount(&pool));
    EXPECT_EQ(3, KelPoolAllocatorGetUnusedPagesCount(&pool));
    EXPECT_EQ(3, KelPoolAllocatorFreeUnusedPages(&pool));
    EXPECT_EQ(20u, Stat(KEL_POOL_ALLOCATOR_STAT_BLOCKS_ALLOCATED));
    EXPECT_EQ(20u, Stat(KEL_POOL_ALLOCATOR_STAT_BLOCKS_FREED));
    EXPECT_TRUE(capture->Find("").empty());
}

TEST_F(KelPoolAllocatorResizeTest, CachesOfLiveThreadsFollowResizeAndDestruction) {
    Make(16, 4);
    Worker worker;
    // The worker's refill takes the whole page; its blocks stay in its cache
    // and count as taken.
    void *old = worker.Run([&] {
        void *p = Allocate(16);
        Free(p, 16);
        return p;
    });
    EXPECT_EQ(0, KelPoolAllocatorGetFreeBlockCount(&pool));
    EXPECT_EQ(0, KelPoolAllocatorGetUnusedPagesCount(&pool));
    EXPECT_EQ(0, KelPoolAllocatorFreeUnusedPages(&pool));

    // After a resize its next use gives the old blocks back (their page
    // goes) and takes a block of the new size.
    ASSERT_TRUE(KelPoolAllocatorResize(&pool, 64, 2));
    void *fresh = worker.Run([&] { return Allocate(64); });
    ASSERT_NE(nullptr, fresh);
    EXPECT_NE(old, fresh);
    memset(fresh, 0x33, 64);
    EXPECT_EQ(1, KelPoolAllocatorGetTotalPagesCount(&pool));
    EXPECT_EQ(1u, pages.BlocksLive());
    worker.Run([&] {
        Free(fresh, 64);
        return nullptr;
    });

    // Destroyed while the worker caches its blocks: the worker then uses a
    // new pool (perhaps at the same address) and ends without touching the
    // old pages.
    EXPECT_EQ(&pool, KelPoolAllocatorDestruct(&pool));
    built = false;
    EXPECT_EQ(0u, pages.BlocksLive());
    Make(16, 4);
    worker.Run([&] {
        void *p = Allocate(16);
        Free(p, 16);
        return p;
    });
    worker.Stop();
    EXPECT_EQ(4, KelPoolAllocatorGetFreeBlockCount(&pool));
    EXPECT_TRUE(capture->Find("").empty());
}

TEST_F(KelPoolAllocatorTest, ConcurrentReleasesOfOneBlockRefuseExactlyOne) {
    Make(32, 16);
    // Two threads release every block the main thread hands them, at the
    // same time; after their first releases they know its pages, so most
    // rounds race in their caches rather than under the lock.
    constexpr int kRounds = 300;
    std::atomic<int> round{-1};
    std::atomic<int> done{0};
    std::atomic<void *> block{nullptr};
    auto releaser = [&] {
        for (int r = 0; r < kRounds; ++r) {
            while (round.load() != r) {
                std::this_thread::yield();
            }
            Free(block.load(), 32);
            ++done;
        }
    };
    std::thread a(releaser), b(releaser);
    for (int r = 0; r < kRounds; ++r) {
        block = Allocate(32);
        ASSERT_NE(nullptr, block.load());
        done = 0;
        round = r;
        while (done.load() != 2) {
            std::this_thread::yield();
        }
    }
    a.join();
    b.join();
    EXPECT_EQ(static_cast<KelUint64>(kRounds), Stat(KEL_POOL_ALLOCATOR_STAT_ALREADY_FREED));
    EXPECT_EQ(static_cast<KelUint64>(kRounds), Stat(KEL_POOL_ALLOCATOR_STAT_BLOCKS_FREED));
    // Every block is back and whole pages trim.
    const KelInt total = KelPoolAllocatorGetTotalPagesCount(&pool);
    EXPECT_EQ(total, KelPoolAllocatorFreeUnusedPages(&pool));
}

}  // namespace
