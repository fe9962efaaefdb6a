#include <gtest/gtest.h>

#include <thread>

#include "Kel/Rtp/KelRateTracker.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// The category exists only while the log module runs.
KelBool StartRateTracker() { return KelLogInitialize() && KelRateTrackerInit(); }
void StopRateTracker() {
    KelRateTrackerUninit();
    KelLogUninitialize();
}

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;
constexpr KelTime kT0 = 500 * kSec;

struct Tracker {
    KelTestAllocator alloc;
    KelRateTracker t;
    explicit Tracker(KelTime history = kSec) { KelRateTrackerConstruct(&t, history, alloc.Get()); }
    ~Tracker() { KelRateTrackerDestruct(&t); }
};

TEST(KelRateTracker, BurstFillsOneBucket) {
    Tracker k;
    EXPECT_EQ(0u, KelRateTrackerGetRateWithTime(&k.t, kT0)) << "nothing before the first update";
    EXPECT_EQ(nullptr, k.t.sampleBucket) << "construction allocates nothing";
    for (KelUint32 a : {100u, 300u, 200u}) {
        KelRateTrackerUpdateWithTime(&k.t, a, kT0);
    }
    EXPECT_EQ(1, k.t.bucketCount);
    EXPECT_EQ(600u, KelRateTrackerGetRateWithTime(&k.t, kT0));
    EXPECT_EQ(200u, KelRateTrackerGetAverage(&k.t, kT0));
    EXPECT_EQ(300u, KelRateTrackerGetMax(&k.t, kT0));
    EXPECT_EQ(600u, KelRateTrackerGetSum(&k.t));
}

TEST(KelRateTracker, RateFollowsTheWindow) {
    struct Case {
        const char *name;
        KelTime history;
        KelTime step;
        int updates;
        KelUint32 amount;
        KelTime queryAfterLast;
        KelUint32 rate;
    } cases[] = {
        // 10 updates 20 ms apart, each a bucket of its own: 10 × 1000 per 1 s.
        {"within the window", kSec, 21 * kMs, 10, 1000, 0, 10000},
        // 51 buckets span more than the window; those older than 1 s age out.
        {"a full window", kSec, 21 * kMs, 51, 10, 0, 480},
        {"a query a window later empties it", kSec, 21 * kMs, 5, 10, kSec + 1, 0},
        {"bits per second over 2 s", 2 * kSec, 41 * kMs, 4, 8000, 0, 16000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tracker k(c.history);
        KelTime t = kT0;
        for (int i = 0; i < c.updates; ++i, t += c.step) {
            KelRateTrackerUpdateWithTime(&k.t, c.amount, t);
        }
        EXPECT_EQ(c.rate, KelRateTrackerGetRateWithTime(&k.t, t - c.step + c.queryAfterLast));
    }
}

TEST(KelRateTracker, TheFiftyFirstBucketEvictsTheOldest) {
    Tracker k(10 * kSec);
    for (int i = 0; i < 51; ++i) {
        KelRateTrackerUpdateWithTime(&k.t, 10, kT0 + i * 201 * kMs);
    }
    EXPECT_EQ(50, k.t.bucketCount);
    EXPECT_EQ(500u, KelRateTrackerGetSum(&k.t));
}

TEST(KelRateTracker, OldBucketsAgeOut) {
    Tracker k;
    KelRateTrackerUpdateWithTime(&k.t, 500, kT0);
    KelRateTrackerUpdateWithTime(&k.t, 7, kT0 + 600 * kMs);
    EXPECT_EQ(507u, KelRateTrackerGetRateWithTime(&k.t, kT0 + kSec));
    EXPECT_EQ(7u, KelRateTrackerGetRateWithTime(&k.t, kT0 + kSec + 1));
    EXPECT_EQ(7u, KelRateTrackerGetMax(&k.t, kT0 + kSec + 1));
    EXPECT_EQ(1u, k.t.sampleCount);
}

TEST(KelRateTracker, TimeGoingBackwardsIsLoggedAndCounted) {
    keltest::LogCapture log("info@KelRateTracker", StartRateTracker, StopRateTracker);
    Tracker k;
    KelRateTrackerUpdateWithTime(&k.t, 1, kT0);
    KelRateTrackerUpdateWithTime(&k.t, 1, kT0 - 10 * kMs);  // within a bucket span: quiet
    KelRateTrackerUpdateWithTime(&k.t, 1, kT0 - 100 * kMs);  // 90 ms before the newest
    int warnings = 0;
    for (const auto &line : log.Lines()) {
        warnings += line.message.find("Time has gone backwards by 90.000 ms") != std::string::npos;
    }
    EXPECT_EQ(1, warnings);
    EXPECT_EQ(3u, KelRateTrackerGetSum(&k.t));
}

TEST(KelRateTracker, InstantaneousRateNeedsASpan) {
    Tracker k;
    KelTimeSetTestClock_(true, kT0);
    KelRateTrackerUpdateWithTime(&k.t, 100, kT0);
    KelRateTrackerUpdateWithTime(&k.t, 100, kT0);
    EXPECT_EQ(0u, KelRateTrackerGetInstRate(&k.t)) << "all amounts at one instant";
    KelRateTrackerUpdateWithTime(&k.t, 100, kT0 + 100 * kMs);
    KelTimeAdvanceTestClock_(100 * kMs);
    EXPECT_EQ(3000u, KelRateTrackerGetInstRate(&k.t));
    KelTimeSetTestClock_(false, 0);
}

TEST(KelRateTracker, CopyDeallocateAllocate) {
    Tracker k;
    KelRateTrackerUpdateWithTime(&k.t, 40, kT0);
    KelRateTracker copy;
    ASSERT_EQ(&copy, KelRateTrackerConstructCopy(&copy, &k.t));
    EXPECT_EQ(40u, KelRateTrackerGetRateWithTime(&copy, kT0));
    KelRateTrackerDestruct(&copy);
    KelRateTrackerDeallocate(&k.t);
    KelRateTrackerUpdateWithTime(&k.t, 40, kT0);  // logged and ignored
    EXPECT_EQ(0u, KelRateTrackerGetRateWithTime(&k.t, kT0));
    EXPECT_TRUE(KelRateTrackerAllocate(&k.t));
    EXPECT_FALSE(KelRateTrackerAllocate(&k.t)) << "already allocated";
    KelRateTrackerUpdateWithTime(&k.t, 40, kT0);
    EXPECT_EQ(40u, KelRateTrackerGetRateWithTime(&k.t, kT0));
}

TEST(KelRateTracker, UpdatesAndQueriesFromTwoThreads) {
    Tracker k(10 * kSec);
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            KelRateTrackerUpdateWithTime(&k.t, 1, kT0 + i * kMs);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        KelRateTrackerGetRateWithTime(&k.t, kT0 + i * kMs);
    }
    writer.join();
    EXPECT_EQ(2000u, KelRateTrackerGetSum(&k.t));
}

// A tracker running under its owner's mutex: the owner updates it while
// holding that mutex, another thread queries it through the tracker alone;
// destruction leaves the owner's mutex to the owner, and a copy has a mutex of
// its own.
TEST(KelRateTracker, LentMutex) {
    KelTestAllocator alloc;
    KelMutex owner;
    ASSERT_NE(nullptr, KelMutexConstruct(&owner));
    KelRateTracker t;
    ASSERT_EQ(&t, KelRateTrackerConstructWithMutex(&t, 10 * kSec, alloc.Get(), &owner));
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            KelMutexLocker lock(&owner);
            KelRateTrackerUpdateWithTime(&t, 1, kT0 + i * kMs);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        KelRateTrackerGetRateWithTime(&t, kT0 + i * kMs);
    }
    writer.join();
    EXPECT_EQ(2000u, KelRateTrackerGetSum(&t));
    KelRateTracker copy;
    ASSERT_EQ(&copy, KelRateTrackerConstructCopy(&copy, &t));
    EXPECT_EQ(nullptr, copy.lent);
    KelRateTrackerDestruct(&t);
    EXPECT_EQ(0, KelMutexLock(&owner)) << "the owner's mutex outlives the tracker";
    EXPECT_EQ(0, KelMutexUnlock(&owner));
    EXPECT_EQ(0, KelMutexDestruct(&owner));
    EXPECT_EQ(2000u, KelRateTrackerGetSum(&copy));
    KelRateTrackerDestruct(&copy);
}

// Updates made by an owner that holds the lent mutex take no lock of their
// own (the first of them also sets the tracker up) and keep the same buckets
// as locking updates; a query on another thread still sees them whole. The
// query asks as of the first update, never ahead of the owner's clock: one
// from ahead would forget buckets by a time the updates have not reached.
TEST(KelRateTracker, LockedUpdatesUnderTheLentMutex) {
    KelTestAllocator alloc;
    KelMutex owner;
    ASSERT_NE(nullptr, KelMutexConstruct(&owner));
    KelRateTracker held, plain;
    ASSERT_EQ(&held, KelRateTrackerConstructWithMutex(&held, kSec, alloc.Get(), &owner));
    ASSERT_EQ(&plain, KelRateTrackerConstruct(&plain, kSec, alloc.Get()));
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            const KelUint32 amount = static_cast<KelUint32>(i % 7 + 1);
            KelMutexLocker lock(&owner);
            KelRateTrackerUpdateWithTimeLocked(&held, amount, kT0 + i * kMs);
            KelRateTrackerUpdateWithTime(&plain, amount, kT0 + i * kMs);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        KelRateTrackerGetRateWithTime(&held, kT0);
    }
    writer.join();
    const KelTime end = kT0 + 1999 * kMs;
    EXPECT_EQ(KelRateTrackerGetSum(&plain), KelRateTrackerGetSum(&held));
    EXPECT_EQ(KelRateTrackerGetRateWithTime(&plain, end), KelRateTrackerGetRateWithTime(&held, end));
    EXPECT_EQ(KelRateTrackerGetAverage(&plain, end), KelRateTrackerGetAverage(&held, end));
    EXPECT_EQ(7u, KelRateTrackerGetMax(&held, end));
    EXPECT_NE(0u, KelRateTrackerGetSum(&held));
    KelRateTrackerDestruct(&plain);
    KelRateTrackerDestruct(&held);
    EXPECT_EQ(0, KelMutexDestruct(&owner));
}

}  // namespace
