/*
 * Reads the platform clocks as integer nanoseconds and converts the results to timeouts, NTP
 * timestamps and calendar text. Monotonic readings go through one function that returns the test
 * clock's value while that clock is active, so the elapsed-time and deadline functions follow it
 * as well. The test clock is a pair of process-wide atomics, a flag and a value, used without a
 * lock.
 */
#include "Kel/Os/KelTime.h"

#include <atomic>

#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelStdCLib.h"

double KelTimeMachMonotonicTimeClockInterval = 1.0;

namespace {

constexpr KelInt64 nsPerSecond = 1000000000;
constexpr KelInt64 nsPerMsec = 1000000;
constexpr KelInt64 nsPerUsec = 1000;

// Largest time left, rounded up, whose whole seconds still fit a signed 32-bit field.
constexpr KelUint64 maxRelativeTimevalNs = 2147483646999999999ULL;

// The test clock. The value is stored before the flag is raised, so a reader
// that sees the flag also sees the value it was enabled with.
std::atomic<KelBool> testClockActive{false};
std::atomic<KelInt64> testClockNow{0};

// Bypasses the test clock.
KelTime RealMonotonicTime() {
    struct timespec ts;
    int ret = clock_gettime(CLOCK_MONOTONIC, &ts);
    KEL_ASSERT(ret == 0);
    // The counter already ticks in nanoseconds; computing in integers keeps every
    // nanosecond (a double would lose some after about 104 days of uptime).
    return KelTimeAdd_(KelTimeSecs(ts.tv_sec), ts.tv_nsec);
}

}  // namespace

KelTime KelTimeGetCurrentMonotonicTime(void) {
    if (testClockActive.load(std::memory_order_acquire)) {
        return testClockNow.load(std::memory_order_acquire);
    }
    return RealMonotonicTime();
}

// The nanoseconds are cut down to whole microseconds: 123456789 becomes 123456000.
KelTime KelTimeGetCurrentWallTime(void) {
    struct timespec ts;
    int ret = clock_gettime(CLOCK_REALTIME, &ts);
    KEL_ASSERT(ret == 0);
    return KelTimeAdd_(KelTimeSecs(ts.tv_sec), KelTimeUsecs(ts.tv_nsec / nsPerUsec));
}

KelBool KelTimeInitialize(void) {
    struct timespec resolution;
    // The resolution itself is not used; the call just checks that the monotonic clock can be
    // queried.
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) {
        return false;
    }
    KelTimeMachMonotonicTimeClockInterval = 1.0;
    return true;
}

KelTime KelTimeGetElapsedRelativeTo(KelTime now, KelTime start) {
    KelTime d = KelTimeSubtract_(now, start);
    return d < 0 ? 0 : d;
}

// Drops the part of a millisecond, so 1999999 ns gives 1. The result holds 32 bits and starts
// again from 0 after 4294967296 ms, about 49.7 days.
KelUint32 KelTimeGetElapsedMsecRelativeTo(KelTime now, KelTime start) {
    return static_cast<KelUint32>(KelTimeGetElapsedRelativeTo(now, start) / nsPerMsec);
}

// start must be a monotonic reading; a wall time counts from a different origin.
KelTime KelTimeGetElapsed(KelTime start) {
    return KelTimeGetElapsedRelativeTo(KelTimeGetCurrentMonotonicTime(), start);
}

KelUint32 KelTimeGetElapsedMsec(KelTime start) {
    return KelTimeGetElapsedMsecRelativeTo(KelTimeGetCurrentMonotonicTime(), start);
}

struct timeval *KelTimeGetRelativeTimevalFromMonotonicTime(KelTime deadline, struct timeval *out) {
    if (deadline == KEL_TIME_INFINITE) {
        return nullptr;
    }
    // Answered without reading the clock, so 0 means "do not wait" even when the test clock stands
    // below zero.
    if (deadline == 0) {
        out->tv_sec = 0;
        out->tv_usec = 0;
        return out;
    }
    KelTime now = KelTimeGetCurrentMonotonicTime();
    if (deadline <= now) {
        out->tv_sec = 0;
        out->tv_usec = 0;
        return out;
    }
    // deadline > now, so the unsigned difference is exact.
    KelUint64 left = static_cast<KelUint64>(deadline) - static_cast<KelUint64>(now);
    // The cap comes before the range check below, so under the test clock a very distant deadline
    // gives one slice instead of null.
    if (testClockActive.load(std::memory_order_acquire) && left > static_cast<KelUint64>(kelTimeTestClockWaitSlice)) {
        left = kelTimeTestClockWaitSlice;
    }
    // The limit is lowered by the 999 ns that the rounding adds next, so the rounded value still
    // fits.
    if (left > maxRelativeTimevalNs - (nsPerUsec - 1)) {
        return nullptr;
    }
    // Rounding up keeps a short wait from turning into no wait: 1 ns left gives 1 microsecond, and
    // 1500 ns gives 2.
    KelUint64 d = left + (nsPerUsec - 1);
    out->tv_sec = static_cast<time_t>(d / nsPerSecond);
    out->tv_usec = static_cast<suseconds_t>((d % nsPerSecond) / nsPerUsec);
    return out;
}

KelTime *KelTimeConstructFromNtp(KelTime *time, KelUint64 ntp) {
    KelUint64 seconds = ntp >> 32;
    KelUint64 fraction = ntp & 0xFFFFFFFFULL;
    // The fraction is below 2^32, so its product with 10^9 fits in 64 bits. Seconds 2208988801
    // with fraction 0x80000000 give 1500000000 ns. Times before 1970 wrap in the unsigned
    // subtraction and come out negative after the cast.
    KelUint64 ns = seconds * nsPerSecond + ((fraction * nsPerSecond) >> 32) - kelTimeNtpOffsetSeconds * nsPerSecond;
    *time = static_cast<KelTime>(ns);
    return time;
}

// 1.5 s gives seconds 2208988801 and fraction 0x80000000. The seconds field wraps at 2^32. Both
// conversions round the fraction down, so a round trip can lose a nanosecond: 1 ns becomes
// fraction 4, which converts back to 0.
KelUint64 KelTimeGetNtp(KelTime time) {
    KelUint32 seconds = static_cast<KelUint32>(static_cast<KelUint64>(time / nsPerSecond) + kelTimeNtpOffsetSeconds);
    // |time mod 1e9| < 2^30, so the product stays below 2^62.
    KelUint32 fraction = static_cast<KelUint32>(((time % nsPerSecond) * (KelInt64{1} << 32)) / nsPerSecond);
    return (static_cast<KelUint64>(seconds) << 32) | fraction;
}

// start is ignored when disabling.
void KelTimeSetTestClock_(KelBool enabled, KelTime start) {
    if (enabled) {
        testClockNow.store(start, std::memory_order_release);
    }
    testClockActive.store(enabled, std::memory_order_release);
}

// fetch_add returns the value before the addition, so delta is added once more for the result:
// 1000 s advanced by 5 s returns 1005 s. Concurrent advances all take effect.
KelTime KelTimeAdvanceTestClock_(KelTime delta) {
    if (!testClockActive.load(std::memory_order_acquire)) {
        return RealMonotonicTime();
    }
    // Atomic signed addition wraps like all KelTime arithmetic.
    return KelTimeAdd_(testClockNow.fetch_add(delta, std::memory_order_acq_rel), delta);
}

KelBool KelTimeIsTestClockActive_(void) { return testClockActive.load(std::memory_order_acquire); }

// For a deadline of 10 s and a clock at 7 s this gives 3 s on the real clock and 1 ms on the test
// clock.
KelTime KelTimeGetWaitDurationForDeadline_(KelTime deadline) {
    if (deadline == KEL_TIME_INFINITE) {
        return KEL_TIME_INFINITE;
    }
    KelTime now = KelTimeGetCurrentMonotonicTime();
    if (deadline <= now) {
        return 0;
    }
    KelUint64 left = static_cast<KelUint64>(deadline) - static_cast<KelUint64>(now);
    if (testClockActive.load(std::memory_order_acquire) && left > static_cast<KelUint64>(kelTimeTestClockWaitSlice)) {
        return kelTimeTestClockWaitSlice;
    }
    // Beyond the KelTime range (deadline near the top, now below zero) counts as no limit.
    return left >= static_cast<KelUint64>(KEL_TIME_INFINITE) ? KEL_TIME_INFINITE : static_cast<KelTime>(left);
}

namespace {

// 1.25 s splits into second 1 and nanosecond 250000000. The _r conversions write into the caller's
// record instead of a static buffer shared between threads.
KelGregorianTime *GregorianConstruct(KelGregorianTime *gregorian, KelTime time, bool utc) {
    time_t seconds = static_cast<time_t>(time / nsPerSecond);
    struct tm *result = utc ? gmtime_r(&seconds, &gregorian->calendar) : localtime_r(&seconds, &gregorian->calendar);
    if (result == nullptr) {
        return nullptr;
    }
    gregorian->nanosecond = static_cast<KelInt32>(time % nsPerSecond);
    return gregorian;
}

}  // namespace

KelGregorianTime *KelGregorianTimeConstruct(KelGregorianTime *gregorian, KelTime time) {
    return GregorianConstruct(gregorian, time, false);
}

KelGregorianTime *KelGregorianTimeConstructUTC(KelGregorianTime *gregorian, KelTime time) {
    return GregorianConstruct(gregorian, time, true);
}

char *KelGregorianTimeGetAsString(const KelGregorianTime *gregorian, char *buffer, KelSizeT size) {
    KelInt length = KelSNPrintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", KelGregorianTimeGetYear(gregorian),
                                KelGregorianTimeGetMonth(gregorian), KelGregorianTimeGetMonthDay(gregorian),
                                KelGregorianTimeGetHour(gregorian), KelGregorianTimeGetMinute(gregorian),
                                KelGregorianTimeGetSecond(gregorian),
                                static_cast<int>(gregorian->nanosecond / nsPerMsec));
    // The usual text has 23 characters, so the buffer needs 24 bytes with the terminator. A
    // negative length turns into a huge value in the cast and also gives null.
    return static_cast<KelSizeT>(length) < size ? buffer : nullptr;
}
