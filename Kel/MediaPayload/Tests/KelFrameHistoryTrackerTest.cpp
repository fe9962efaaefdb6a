/*
 * Checks a store of media frames, looked up by key and frame number, through its C-style
 * construct, add, find, copy, assign and destruct calls. The caller passes in the time, so a test
 * steps the clock by hand; both adds and lookups may trigger the clean-up that drops old frames,
 * which makes the order of calls part of each expectation. The fixture starts the modules, then
 * builds one tracker on a test allocator. The allocation test works without the fixture, so that
 * it can capture the log and refuse allocations.
 */
#include <gtest/gtest.h>

#include "Kel/MediaPayload/KelFrameHistoryTracker.h"
#include "Kel/MediaPayload/KelFrameRateTracker.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;
constexpr KelTime kT0 = 700 * kSec;

// The pool allocators live in the Os module; the category in the media tools.
KelBool StartTracker() { return KelOsInitialize() && KelMediaToolsInit(); }
// Undoes StartTracker in reverse, so the media tools shut down while the Os module is still up.
void StopTracker() {
    KelMediaToolsUninit();
    KelOsUninitialize();
}

struct Modules {
    Modules() { EXPECT_TRUE(StartTracker()); }
    ~Modules() { StopTracker(); }
};

class FrameHistoryTrackerTest : public ::testing::Test {
  protected:
    // Declared first, so it is constructed before the allocator and the tracker and destroyed
    // after them. TearDown destructs the tracker while the modules and the allocator are still
    // alive.
    Modules modules;
    KelTestAllocator alloc;
    KelFrameHistoryTracker t;
    void SetUp() override { ASSERT_EQ(&t, KelFrameHistoryTrackerConstruct(&t, alloc.Get())); }
    void TearDown() override { KelFrameHistoryTrackerDestruct(&t); }
    // Passes null for the value, as the caller asks about presence alone. This is not a pure read:
    // a lookup with a late enough time runs the clean-up and can remove frames.
    bool Has(KelFrameKey key, KelUint32 frame, KelTime time) {
        return KelFrameHistoryTrackerHasFrame(&t, key, frame, nullptr, time);
    }
};

TEST_F(FrameHistoryTrackerTest, KeepsEachFrameOfEachKeyWithItsFirstValue) {
    const KelMediaFrameValue first = {0x1122334455667788ull, 7}, second = {1, 2};
    EXPECT_TRUE(KelFrameHistoryTrackerAddFrame(&t, 5, 100, &first, kT0));
    // Adding a held key and frame reports success but leaves the stored value alone: the lookup
    // below still returns the first value, and the size stays at 3 for (5,100), (5,101) and
    // (6,100).
    EXPECT_TRUE(KelFrameHistoryTrackerAddFrame(&t, 5, 100, &second, kT0 + kMs)) << "already held";
    EXPECT_TRUE(KelFrameHistoryTrackerAddFrame(&t, 5, 101, &second, kT0 + kMs));
    EXPECT_TRUE(KelFrameHistoryTrackerAddFrame(&t, 6, 100, &second, kT0 + 2 * kMs));
    EXPECT_EQ(3u, KelUnorderedSize(&t.frames));

    KelMediaFrameValue out = {};
    EXPECT_TRUE(KelFrameHistoryTrackerHasFrame(&t, 5, 100, &out, kT0 + 3 * kMs));
    EXPECT_EQ(first.value64, out.value64);
    EXPECT_EQ(first.value32, out.value32);
    EXPECT_FALSE(Has(5, 102, kT0 + 3 * kMs));
    EXPECT_FALSE(Has(7, 100, kT0 + 3 * kMs));
    // A key sharing a bucket with 5 (the hash is the key) finds nothing of 5.
    EXPECT_FALSE(Has(5 + static_cast<KelFrameKey>(KelUnorderedBucketCount(&t.frames)), 100, kT0 + 3 * kMs));

    KelMediaFrameInfo *info = nullptr;
    ASSERT_TRUE(KelFrameHistoryTrackerFindFrame(&t, 6, 100, &info, kT0 + 3 * kMs));
    const KelMediaFrameInfo expected = {6, kT0 + 2 * kMs, 100, {1, 2}};
    EXPECT_TRUE(KelMediaFrameInfoEqual(&expected, info));
    EXPECT_FALSE(KelFrameHistoryTrackerFindFrame(&t, 6, 101, &info, kT0 + 3 * kMs));
    // A miss also sets the out pointer to null, so the entry found by the earlier call does not
    // linger in it.
    EXPECT_EQ(nullptr, info);
}

// Frames are dropped when more than 2.5 s old, by a clean-up that runs at
// most once a second: the first add at kT0 is one.
TEST_F(FrameHistoryTrackerTest, ForgetsFramesOlderThanTwoAndAHalfSecondsOnceASecond) {
    const KelMediaFrameValue v = {};
    KelFrameHistoryTrackerAddFrame(&t, 1, 1, &v, kT0);
    // This add comes 1.1 s after the first clean-up, so it runs another. The next one is therefore
    // due from kT0 + 2100 ms.
    KelFrameHistoryTrackerAddFrame(&t, 1, 2, &v, kT0 + 1100 * kMs);
    // The steps share one tracker and must run in this order, since each clean-up moves the time
    // of the next. The one at 2500 ms makes 3499 ms too early (999 ms later) and 3500 ms just due.
    // By then the first frame is 3.5 s old and goes, while the second is 2.4 s old and stays until
    // 4500 ms, when it is 3.4 s old.
    struct Step {
        KelTime at;
        bool holdsFirst;
        bool holdsSecond;
        const char *why;
    } steps[] = {
        {kT0 + 999 * kMs, true, true, "no clean-up within a second of the last"},
        {kT0 + 2500 * kMs, true, true, "exactly 2.5 s old is kept (clean-up ran here)"},
        {kT0 + 3499 * kMs, true, true, "older than 2.5 s, but the last clean-up was under a second ago"},
        {kT0 + 3500 * kMs, false, true, "the next clean-up drops the first"},
        {kT0 + 4500 * kMs, false, false, "and a second later the other"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.why);
        EXPECT_EQ(s.holdsFirst, Has(1, 1, s.at));
        EXPECT_EQ(s.holdsSecond, Has(1, 2, s.at));
    }
    EXPECT_EQ(0u, KelUnorderedSize(&t.frames));
}

TEST_F(FrameHistoryTrackerTest, CleanUpKeepsTheOldestTimeHeld) {
    const KelMediaFrameValue v = {};
    KelFrameHistoryTrackerAddFrame(&t, 1, 1, &v, kT0);
    KelFrameHistoryTrackerAddFrame(&t, 2, 1, &v, kT0 + 500 * kMs);
    KelFrameHistoryTrackerAddFrame(&t, 2, 2, &v, kT0 + 1200 * kMs);  // clean-up: kT0 is the oldest
    EXPECT_EQ(kT0, t.oldestTime);
    // A lookup that finds nothing still cleans up. It comes 1.6 s after the last clean-up; the
    // frame from kT0 is 2.8 s old and goes, the one from kT0 + 500 ms is 2.3 s old and stays.
    Has(9, 9, kT0 + 2800 * kMs);  // clean-up: kT0 goes, kT0 + 500 ms is the oldest
    EXPECT_EQ(kT0 + 500 * kMs, t.oldestTime);
    EXPECT_EQ(kT0 + 2800 * kMs, t.lastCleanUpTime);
}

TEST_F(FrameHistoryTrackerTest, CopiesHoldTheSameFramesAndLiveApart) {
    const KelMediaFrameValue v = {42, 43};
    for (KelUint32 f = 0; f < 250; ++f) {  // more nodes than one pool page
        // Frame numbers are all different, so spreading them over keys 0 to 2 makes 250 entries.
        // The times used in this test stay within 300 ms of kT0, so nothing ages out and the sizes
        // below are exact.
        ASSERT_TRUE(KelFrameHistoryTrackerAddFrame(&t, f % 3, f, &v, kT0 + f * kMs));
    }
    KelFrameHistoryTracker copy;
    ASSERT_EQ(&copy, KelFrameHistoryTrackerConstructCopy(&copy, &t));
    EXPECT_EQ(alloc.Get(), KelFrameHistoryTrackerGetAllocator(&copy));
    EXPECT_EQ(t.lastCleanUpTime, copy.lastCleanUpTime);
    EXPECT_EQ(250u, KelUnorderedSize(&copy.frames));
    KelMediaFrameValue out = {};
    EXPECT_TRUE(KelFrameHistoryTrackerHasFrame(&copy, 2, 248, &out, kT0 + 300 * kMs));
    EXPECT_EQ(42u, out.value64);
    KelFrameHistoryTrackerAddFrame(&copy, 9, 9, &v, kT0 + 300 * kMs);
    EXPECT_FALSE(Has(9, 9, kT0 + 300 * kMs));

    KelFrameHistoryTracker other;
    ASSERT_TRUE(KelFrameHistoryTrackerConstruct(&other, alloc.Get()));
    KelFrameHistoryTrackerAddFrame(&other, 77, 1, &v, kT0);
    // Assigning to a tracker that already holds frames replaces them: key 77 is gone, and the 251
    // are the 250 copied ones plus (9, 9), added to the copy alone.
    ASSERT_EQ(&other, KelFrameHistoryTrackerAssign(&other, &copy));
    EXPECT_EQ(251u, KelUnorderedSize(&other.frames));
    EXPECT_FALSE(KelFrameHistoryTrackerHasFrame(&other, 77, 1, nullptr, kT0 + 300 * kMs));
    // Self-assignment must not clear the source before copying from it; the lookup below would
    // then miss (9, 9).
    ASSERT_EQ(&other, KelFrameHistoryTrackerAssign(&other, &other));
    EXPECT_TRUE(KelFrameHistoryTrackerHasFrame(&other, 9, 9, nullptr, kT0 + 300 * kMs));
    KelFrameHistoryTrackerDestruct(&other);
    KelFrameHistoryTrackerDestruct(&copy);
}

TEST(FrameHistoryTracker, EveryRefusedAllocationFailsCleanly) {
    keltest::LogCapture log("error@KelFrameTracker", StartTracker, StopTracker);
    KelTestAllocator alloc;
    const KelMediaFrameValue v = {};
    const size_t failures = keltest::FailEachAllocation(&alloc, [&](size_t) {
        KelFrameHistoryTracker t;
        // When Construct is refused, the tracker is not destructed, so a failed Construct has to
        // release whatever it had already obtained. The same goes for the copy below.
        if (!KelFrameHistoryTrackerConstruct(&t, alloc.Get())) {
            return false;
        }
        KelFrameHistoryTrackerDestruct(&t);
        return true;
    });
    EXPECT_GE(failures, 2u) << "the pool's state and the bucket table";

    // A second allocator keeps the filling of the source tracker apart from the refusals made
    // above.
    KelTestAllocator source;
    KelFrameHistoryTracker t;
    ASSERT_TRUE(KelFrameHistoryTrackerConstruct(&t, source.Get()));
    for (KelUint32 f = 0; f < 10; ++f) {
        KelFrameHistoryTrackerAddFrame(&t, f, f, &v, kT0);
    }
    // The copy takes t's allocator: refuse its allocations in turn.
    keltest::FailEachAllocation(&source, [&](size_t) {
        KelFrameHistoryTracker copy;
        if (!KelFrameHistoryTrackerConstructCopy(&copy, &t)) {
            return false;
        }
        EXPECT_EQ(10u, KelUnorderedSize(&copy.frames));
        KelFrameHistoryTrackerDestruct(&copy);
        return true;
    });
    source.FailNth(1, true);
    KelFrameHistoryTrackerAddFrame(&t, 99, 99, &v, kT0);  // may need a new page
    // Lifts the refusal before the tracker is destructed. The result of the add is not checked,
    // because it depends on whether a new page was needed.
    source.FailNone();
    KelFrameHistoryTrackerDestruct(&t);
    bool sawInsertion = false, sawCopy = false;
    // Searches the lines of the whole test, so it does not matter which refused step logged a
    // message. The texts must match exactly, including the space that ends the copy message.
    for (const auto &line : log.Lines()) {
        sawInsertion = sawInsertion || line.message == "Media Frame Track buffer entry insertion failed";
        sawCopy = sawCopy || line.message == "Map copy failed for Frame Track buffer ";
    }
    EXPECT_TRUE(sawInsertion);
    EXPECT_TRUE(sawCopy);
}

TEST(MediaFrameInfo, ValueOperations) {
    KelMediaFrameInfo a = {3, 4, 5, {6, 7}}, b;
    KelMediaFrameInfoConstructCopy(&b, &a);
    EXPECT_TRUE(KelMediaFrameInfoEqual(&a, &b));
    b.value.value32 = 8;
    EXPECT_FALSE(KelMediaFrameInfoEqual(&a, &b));
    // The two differ in value32 alone (7 against 8). Equal sees that, but Less does not, so
    // neither sorts before the other even though they are unequal.
    EXPECT_FALSE(KelMediaFrameInfoLess(&a, &b));
    EXPECT_FALSE(KelMediaFrameInfoLess(&b, &a));
    KelMediaFrameInfoDestruct(&a);
    // Destruct zeroes the key and the time; default construction over the used object b does the
    // same.
    EXPECT_EQ(0u, a.key);
    EXPECT_EQ(0, a.time);
    KelMediaFrameInfoConstructDefault(&b);
    EXPECT_EQ(0u, b.key);
    EXPECT_EQ(0, b.time);
}

}  // namespace
