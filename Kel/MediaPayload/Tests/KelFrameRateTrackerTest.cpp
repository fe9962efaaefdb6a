/*
 * Checks two estimators that take the current time from the caller: one counts the distinct frames
 * of the last second, the other derives a clock rate from pairs of timestamp and arrival time.
 * Expected counts depend on what earlier calls left in the tracker, so the calls in a test cannot
 * be reordered. A last test covers the tolerant comparison of two rates.
 */
#include <gtest/gtest.h>

#include "Kel/MediaPayload/KelFrameRateTracker.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

// The category exists only while the log module runs.
KelBool StartMediaTools() { return KelLogInitialize() && KelMediaToolsInit(); }
// Reverse of the start order: the media tools go before the log module that their category depends
// on.
void StopMediaTools() {
    KelMediaToolsUninit();
    KelLogUninitialize();
}

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;
constexpr KelTime kT0 = 500 * kSec;

TEST(KelFrameRateTracker, CountsDistinctFramesOfTheLastSecond) {
    KelTestAllocator alloc;
    KelFrameRateTracker t;
    ASSERT_TRUE(KelFrameRateTrackerConstruct(&t, alloc.Get()));
    EXPECT_EQ(0u, KelFrameRateTrackerGetRateWithTime(&t, kT0));
    EXPECT_TRUE(KelFrameRateTrackerUpdateWithTime(&t, 1, kT0));
    EXPECT_TRUE(KelFrameRateTrackerUpdateWithTime(&t, 1, kT0 + kMs)) << "already held";
    EXPECT_EQ(1u, KelFrameRateTrackerGetRateWithTime(&t, kT0 + kSec)) << "exactly one second old still counts";
    // One nanosecond past the window the frame is gone. This also shows that the repeated add at
    // kT0 + 1 ms did not renew its time, or it would still count here.
    EXPECT_EQ(0u, KelFrameRateTrackerGetRateWithTime(&t, kT0 + kSec + 1));
    // Adds 121 frames, 10 to 130, all less than a second old at the query, yet the count below
    // stops at 120.
    for (KelUint32 f = 10; f < 131; ++f) {
        KelFrameRateTrackerUpdateWithTime(&t, f, kT0 + 2 * kSec + f * kMs);
    }
    EXPECT_EQ(120u, KelFrameRateTrackerGetRateWithTime(&t, kT0 + 2 * kSec + 131 * kMs));
    KelFrameRateTrackerDeallocate(&t);
    // After Deallocate an update reports failure, and Destruct may still follow.
    EXPECT_FALSE(KelFrameRateTrackerUpdateWithTime(&t, 5, kT0));
    KelFrameRateTrackerDestruct(&t);
}

// Once the oldest frames have aged out and more came, the held frames lie in
// two runs of the ring (the end of its array, then its start): a frame in
// either run is found and not counted twice; one aged out is new again.
TEST(KelFrameRateTracker, FindsHeldFramesAcrossTheRingsEnd) {
    KelTestAllocator alloc;
    KelFrameRateTracker t;
    ASSERT_TRUE(KelFrameRateTrackerConstruct(&t, alloc.Get()));
    for (KelUint32 f = 0; f < 100; ++f) {
        KelFrameRateTrackerUpdateWithTime(&t, f, kT0 + f * 10 * kMs);
    }
    // The window reaches back to kT0 + 590 ms, exactly when frame 59 was added, so frames 59 to 99
    // remain: 41. The 70 added next make 111, still below the limit of 120.
    const KelTime now = kT0 + 1590 * kMs;
    ASSERT_EQ(41u, KelFrameRateTrackerGetRateWithTime(&t, now)) << "frames 0 to 58 aged out";
    for (KelUint32 f = 100; f < 170; ++f) {
        KelFrameRateTrackerUpdateWithTime(&t, f, now);
    }
    ASSERT_EQ(111u, KelFrameRateTrackerGetRateWithTime(&t, now));
    // The cases build on one another. Frames 59, 119, 120 and 169 are held and change nothing; 58
    // has aged out, so it counts once as new and its repeat does not; 0 then brings the count to
    // 113.
    struct Case {
        KelUint32 frame;
        KelUint32 countAfter;
    } cases[] = {{59, 111}, {119, 111}, {120, 111}, {169, 111}, {58, 112}, {58, 112}, {0, 113}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_TRUE(KelFrameRateTrackerUpdateWithTime(&t, c.frame, now));
        EXPECT_EQ(c.countAfter, KelFrameRateTrackerGetRateWithTime(&t, now));
    }
    KelFrameRateTrackerDestruct(&t);
}

TEST(KelClockRateTracker, EstimatesTheClockRate) {
    KelTestAllocator alloc;
    KelClockRateTracker t;
    KelClockRateTrackerConstruct(&t, 8, alloc.Get());
    // Without samples the rate is 0.
    EXPECT_EQ(0u, KelClockRateTrackerGetRate(&t, 0, kT0));
    for (KelUint32 i = 0; i < 20; ++i) {  // 30 frames per second at 90 kHz
        KelClockRateTrackerUpdate(&t, 0xFFFF0000u + i * 3000, kT0 + i * kSec / 30);
    }
    // The 8 given to the constructor limits the samples kept, although 20 were added.
    EXPECT_EQ(8u, KelDequeSize(&t.samples));
    const KelUint32 rate = KelClockRateTrackerGetRate(&t, 0xFFFF0000u + 20 * 3000, kT0 + 20 * kSec / 30);
    // 3000 ticks every thirtieth of a second make 90000 a second; the margin leaves room for the
    // integer division that rounds the times down.
    EXPECT_NEAR(90000.0, rate, 10.0);
    KelClockRateTrackerDestruct(&t);
}

TEST(KelClockRateTracker, SamplesAtTheQueryTimeAreLeftOut) {
    keltest::LogCapture log("warning@KelFrameRateTracker", StartMediaTools, StopMediaTools);
    KelTestAllocator alloc;
    KelClockRateTracker t;
    KelClockRateTrackerConstruct(&t, 8, alloc.Get());
    KelClockRateTrackerUpdate(&t, 0, kT0);
    KelClockRateTrackerUpdate(&t, 100, kT0 + kSec);
    // The second sample has the same time as the query, so no time has passed to divide by. The
    // first gives 200 ticks over 1 s, hence 200.
    EXPECT_EQ(200u, KelClockRateTrackerGetRate(&t, 200, kT0 + kSec)) << "only the first sample counts";
    EXPECT_EQ(1u, log.Lines().size());
    KelClockRateTrackerDestruct(&t);
}

TEST(KelRateEqual, TenPercent) {
    // A difference of exactly a tenth of the first rate still passes: 10 of 100 does, 11 does not.
    // Measured against 90, 10 would already be too much.
    EXPECT_TRUE(KelRateEqual(100, 90));
    EXPECT_FALSE(KelRateEqual(100, 89));
    EXPECT_TRUE(KelRateEqual(0, 0));
}

}  // namespace
