/*
 * Checks times kept as signed nanosecond counts: unit and NTP conversion, calendar fields and
 * text, the clocks, and the turning of deadlines into waits. Conversions are compared with fixed
 * values, while tests on the real clocks can only assert bounds. For exact results the fixture's
 * tests switch the monotonic clock to a test clock, which stands still until it is advanced. That
 * switch also changes the waits, which are then cut to a short slice.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Kel/Os/KelTime.h"

namespace {

// Every test that turns the test clock on gets it turned off again.
class KelTimeTestClock : public ::testing::Test {
  protected:
    // Runs after a fatal assertion too, where a reset at the end of the test body would be
    // skipped.
    void TearDown() override { KelTimeSetTestClock_(false, 0); }
};

TEST(KelTimeTest, UnitsAndSignedOrder) {
    EXPECT_EQ(KelTimeSecs(3), 3000000000LL);
    EXPECT_EQ(KelTimeMsecs(-2), -2000000LL);
    EXPECT_EQ(KelTimeUsecs(7), 7000LL);
    // Wraps instead of overflowing.
    EXPECT_EQ(KelTimeSecs(INT64_MAX), static_cast<KelTime>(static_cast<KelUint64>(INT64_MAX) * 1000000000ULL));
    // Compared as unsigned numbers, -1 would be the largest time instead of the one just before 0.
    KelTime a = -1, b = 0;
    EXPECT_TRUE(KelTimeLess(&a, &b));
    EXPECT_FALSE(KelTimeLess(&b, &a));
    // The largest signed value, so an infinite deadline sorts after every finite one.
    EXPECT_EQ(KEL_TIME_INFINITE, 0x7FFFFFFFFFFFFFFFLL);
}

TEST(KelTimeTest, ElapsedClampsNegativeDifferences) {
    // Whole milliseconds are cut, not rounded: 1.999999 ms counts as 1.
    EXPECT_EQ(KelTimeGetElapsedMsecRelativeTo(1999999, 0), 1u);
    // The difference of -1 is clamped; carried into an unsigned result it would look like an
    // enormous wait.
    EXPECT_EQ(KelTimeGetElapsedMsecRelativeTo(0, 1), 0u);
    EXPECT_EQ(KelTimeGetElapsedRelativeTo(5, 7), 0);
    EXPECT_EQ(KelTimeGetElapsedRelativeTo(7, 5), 2);
}

TEST(KelTimeTest, NtpConversions) {
    struct Case {
        // The upper 32 bits are seconds since 1900, the lower 32 a fraction in units of 2^-32 s.
        KelUint64 ntp;
        KelTime time;
    };
    // Each fraction is a power of two that gives whole nanoseconds, so both directions are exact:
    // 2^26 units are 2^-6 s, or 15625000 ns.
    const Case cases[] = {
        {0x83AA7E8000000000ULL, 0},                      // the 1970 origin
        {0x83AA7E8180000000ULL, 1500000000},             // half a second is fraction 2^31
        {0x83AA7E8100000000ULL + 0x4000000ULL, 1015625000},  // 2^-6 s
    };
    for (const Case &c : cases) {
        // Starts nonzero so that a conversion which wrote nothing fails the first case, where 0 is
        // expected.
        KelTime t = 123;
        EXPECT_EQ(KelTimeConstructFromNtp(&t, c.ntp), &t);
        EXPECT_EQ(t, c.time) << std::hex << c.ntp;
        EXPECT_EQ(KelTimeGetNtp(c.time), c.ntp) << c.time;
    }
    // The fraction is truncated both ways: 1 ns is 4.29 fraction units.
    EXPECT_EQ(KelTimeGetNtp(1) & 0xFFFFFFFFu, 4u);
    KelTime t;
    KelTimeConstructFromNtp(&t, 0x83AA7E8000000004ULL);
    // Four units are about 0.93 ns and are cut to 0, so 1 ns does not survive the trip to NTP and
    // back.
    EXPECT_EQ(t, 0);
    // Seconds wrap modulo 2^32 (the NTP era rollover in 2036).
    KelTime era1 = KelTimeSecs(0x100000000LL - 2208988800LL);
    // Adding the 1900 offset gives exactly 2^32 seconds, whose low 32 bits are 0, so an NTP value
    // of 0 can be a real time.
    EXPECT_EQ(KelTimeGetNtp(era1), 0u);
}

TEST(KelTimeTest, CalendarBreakdownAndText) {
    // 2014-03-07 09:05:01.0429 UTC
    const KelTime t = KelTimeSecs(1394183101) + 42900000;
    KelGregorianTime g;
    ASSERT_EQ(KelGregorianTimeConstructUTC(&g, t), &g);
    EXPECT_EQ(KelGregorianTimeGetYear(&g), 2014);
    // Months count from 1 here, unlike the zero-based month in the C library's struct tm.
    EXPECT_EQ(KelGregorianTimeGetMonth(&g), 3);
    EXPECT_EQ(KelGregorianTimeGetMonthDay(&g), 7);
    EXPECT_EQ(KelGregorianTimeGetHour(&g), 9);
    EXPECT_EQ(KelGregorianTimeGetMinute(&g), 5);
    EXPECT_EQ(KelGregorianTimeGetSecond(&g), 1);
    EXPECT_EQ(KelGregorianTimeGetNanosecond(&g), 42900000);

    char text[32];
    EXPECT_EQ(KelGregorianTimeGetAsString(&g, text, sizeof text), text);
    // The 42.9 ms are cut to 042, not rounded to 043.
    EXPECT_STREQ(text, "2014-03-07 09:05:01.042");
    // The text has 23 characters, so 24 bytes is the smallest buffer that holds it with its
    // terminator.
    EXPECT_EQ(KelGregorianTimeGetAsString(&g, text, 24), text);
    EXPECT_EQ(KelGregorianTimeGetAsString(&g, text, 23), nullptr);  // cut by one byte
    // Null reports the cut, yet the buffer holds a terminated prefix.
    EXPECT_STREQ(text, "2014-03-07 09:05:01.04");

    // Local time breaks down the same instant; only the zone offset differs.
    KelGregorianTime local;
    ASSERT_EQ(KelGregorianTimeConstruct(&local, t), &local);
    EXPECT_EQ(KelGregorianTimeGetNanosecond(&local), 42900000);
    // Zone offsets in use today are multiples of 15 minutes: 09:05 at +05:30 is 14:35, and both
    // leave 5.
    EXPECT_EQ(KelGregorianTimeGetMinute(&local) % 15, KelGregorianTimeGetMinute(&g) % 15);
}

TEST(KelTimeTest, RealClocksMove) {
    ASSERT_TRUE(KelTimeInitialize());
    EXPECT_EQ(KelTimeMachMonotonicTimeClockInterval, 1.0);
    KelTime m1 = KelTimeGetCurrentMonotonicTime();
    KelTime m2 = KelTimeGetCurrentMonotonicTime();
    // Equality is allowed, since two quick reads can return the same value.
    EXPECT_GE(m2, m1);
    KelTime w = KelTimeGetCurrentWallTime();
    EXPECT_EQ(w % 1000, 0);              // microsecond resolution
    EXPECT_GT(w, KelTimeSecs(1600000000));  // after 2020
}

TEST_F(KelTimeTestClock, SetAndAdvance) {
    EXPECT_FALSE(KelTimeIsTestClockActive_());
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    EXPECT_TRUE(KelTimeIsTestClockActive_());
    EXPECT_EQ(KelTimeGetCurrentMonotonicTime(), KelTimeSecs(1000));
    EXPECT_EQ(KelTimeGetCurrentMonotonicTime(), KelTimeSecs(1000));  // does not move by itself
    EXPECT_EQ(KelTimeAdvanceTestClock_(KelTimeMsecs(250)), KelTimeSecs(1000) + KelTimeMsecs(250));
    EXPECT_EQ(KelTimeGetElapsed(KelTimeSecs(1000)), KelTimeMsecs(250));
    // The clock stands at 1000.25 s, which is 1.25 s after 999 s.
    EXPECT_EQ(KelTimeGetElapsedMsec(KelTimeSecs(999)), 1250u);
    // The wall clock is never replaced.
    EXPECT_GT(KelTimeGetCurrentWallTime(), KelTimeSecs(1600000000));

    KelTimeSetTestClock_(false, 0);
    EXPECT_FALSE(KelTimeIsTestClockActive_());
    EXPECT_NE(KelTimeGetCurrentMonotonicTime(), KelTimeSecs(1000) + KelTimeMsecs(250));
}

TEST_F(KelTimeTestClock, RelativeTimevalFromDeadline) {
    const KelTime now = KelTimeSecs(50);
    KelTimeSetTestClock_(true, now);
    struct Case {
        KelTime deadline;
        // A null result is what select takes as waiting without a timeout.
        bool isNull;
        long seconds;
        long microseconds;
    };
    // A deadline already reached gives zero, never a negative time. Rounding up keeps a wait from
    // ending just short of its deadline: 1 ns left becomes 1 microsecond, 1001 ns become 2.
    const Case cases[] = {
        {KEL_TIME_INFINITE, true, 0, 0},
        {0, false, 0, 0},
        {now - 1, false, 0, 0},
        {now, false, 0, 0},
        {now + 1, false, 0, 1},     // rounds up to a whole microsecond
        {now + 1000, false, 0, 1},
        {now + 1001, false, 0, 2},
        {now + KelTimeSecs(5), false, 0, 1000},  // capped at one test-clock slice
    };
    for (const Case &c : cases) {
        // The 77s show whether the function wrote to the struct at all.
        struct timeval tv = {77, 77};
        struct timeval *r = KelTimeGetRelativeTimevalFromMonotonicTime(c.deadline, &tv);
        if (c.isNull) {
            EXPECT_EQ(r, nullptr) << c.deadline;
            // A caller therefore has to pass on the returned pointer, as tv holds no usable time
            // after null.
            EXPECT_EQ(tv.tv_sec, 77);  // untouched
        } else {
            ASSERT_EQ(r, &tv) << c.deadline;
            EXPECT_EQ(tv.tv_sec, c.seconds) << c.deadline;
            EXPECT_EQ(tv.tv_usec, c.microseconds) << c.deadline;
        }
    }
}

TEST(KelTimeTest, RelativeTimevalOnTheRealClock) {
    struct timeval tv;
    // Read before the conversion takes its own reading, so slightly less than 100 s may be left
    // and 99 is accepted.
    KelTime now = KelTimeGetCurrentMonotonicTime();
    ASSERT_EQ(KelTimeGetRelativeTimevalFromMonotonicTime(now + KelTimeSecs(100), &tv), &tv);
    EXPECT_GE(tv.tv_sec, 99);
    EXPECT_LE(tv.tv_sec, 100);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    // Seconds that would not fit 32 bits: no timeout.
    EXPECT_EQ(KelTimeGetRelativeTimevalFromMonotonicTime(now + KelTimeSecs(2147483647LL) + KelTimeSecs(60), &tv), nullptr);
    // Just below the limit still converts.
    ASSERT_EQ(KelTimeGetRelativeTimevalFromMonotonicTime(now + KelTimeSecs(2147483640LL), &tv), &tv);
    // One second of slack covers the time that passes between the two clock readings.
    EXPECT_GE(tv.tv_sec, 2147483639);
}

TEST_F(KelTimeTestClock, WaitDurationForDeadline) {
    // Infinity comes back as it is; subtracting the current time would turn it into a finite wait.
    EXPECT_EQ(KelTimeGetWaitDurationForDeadline_(KEL_TIME_INFINITE), KEL_TIME_INFINITE);
    KelTime now = KelTimeGetCurrentMonotonicTime();
    KelTime wait = KelTimeGetWaitDurationForDeadline_(now + KelTimeSecs(10));
    EXPECT_GT(wait, KelTimeSecs(9));  // the real clock: the whole time left
    EXPECT_LE(wait, KelTimeSecs(10));

    // With the clock at 0, a deadline's value is also the time left until it.
    KelTimeSetTestClock_(true, 0);
    EXPECT_EQ(KelTimeGetWaitDurationForDeadline_(KelTimeSecs(10)), kelTimeTestClockWaitSlice);
    // The slice is only an upper limit: 100 ns left is shorter and is returned whole.
    EXPECT_EQ(KelTimeGetWaitDurationForDeadline_(100), 100);
    KelTimeAdvanceTestClock_(KelTimeSecs(10));
    // On reaching the deadline the wait is 0 and not another slice, which lets a waiting loop end.
    EXPECT_EQ(KelTimeGetWaitDurationForDeadline_(KelTimeSecs(10)), 0);
    EXPECT_EQ(KelTimeGetWaitDurationForDeadline_(KEL_TIME_INFINITE), KEL_TIME_INFINITE);
}

}  // namespace
