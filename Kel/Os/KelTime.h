// Time for the whole program: KelTime, the monotonic and wall clocks, NTP and
// timeval conversions, and the calendar breakdown.
//
// KelTime is a signed 64-bit count of nanoseconds. On the monotonic clock it
// counts from an arbitrary origin fixed at start-up (intervals, deadlines,
// timers, sleeps); on the wall clock from 1970-01-01 00:00:00 UTC (dates, log
// records, NTP timestamps). All KelTime arithmetic wraps modulo 2^64.
//
// Test clock
// ----------
// Tests replace the monotonic clock process-wide with a settable one so that
// timers, retransmissions and timeouts run without sleeping:
//
//     KelTimeSetTestClock_(true, KelTimeSecs(1000));
//     ... arm a timer for 5 s ...
//     KelTimeAdvanceTestClock_(KelTimeSecs(5));   // now it is due
//     KelTimeSetTestClock_(false, 0);              // back to the real clock
//
// While it is active KelTimeGetCurrentMonotonicTime returns its value and
// nothing else moves it. The wall clock is never replaced.
//
// Timed waits on a monotonic deadline
// -----------------------------------
// A thread that blocks until a monotonic deadline (condition waits, sleeps,
// kevent/select timeouts) must not turn "deadline - now" into one real-time
// wait: under the test clock the deadline is reached when a test advances the
// clock, not when real time passes. Every such wait is written as a loop:
//
//     for (;;) {
//         if (woken) break;
//         KelTime wait = KelTimeGetWaitDurationForDeadline_(deadline);
//         if (wait == 0) break;                      // deadline passed
//         block for at most `wait` of real time      // KEL_TIME_INFINITE: no limit
//     }
//
// With the real clock the duration is simply the time left; with the test
// clock it is capped at kelTimeTestClockWaitSlice, so a waiter notices an
// advance within one slice. KelTimeGetRelativeTimevalFromMonotonicTime applies
// the same cap, so platform calls that take a relative timeout from it poll the
// test clock too. A duration-based sleep is a deadline of monotonic now +
// duration. KelTimeIsTestClockActive_ tells code that must know (for example to
// avoid reporting a spurious timeout) which clock is in force.
#ifndef KEL_OS_KELTIME_H
#define KEL_OS_KELTIME_H

#include "Kel/Utils/KelTypes.h"

#include <sys/time.h>

#include <ctime>

using KelTime = KelInt64;

// The largest KelTime: no time set, no deadline.
inline constexpr KelTime KEL_TIME_INFINITE = 0x7FFFFFFFFFFFFFFFLL;

// Nanoseconds per tick of the platform's monotonic counter, set by
// KelTimeInitialize. The Linux monotonic clock counts nanoseconds, so it is 1.
extern double KelTimeMachMonotonicTimeClockInterval;

// Value-type operations.
inline KelTime *KelTimeConstruct(KelTime *t) {
    *t = 0;
    return t;
}
inline KelTime *KelTimeConstructCopy(KelTime *t, const KelTime *other) {
    *t = *other;
    return t;
}
inline KelTime *KelTimeAssign(KelTime *t, const KelTime *other) {
    *t = *other;
    return t;
}
inline KelBool KelTimeSwap(KelTime *a, KelTime *b) {
    KelTime tmp = *a;
    *a = *b;
    *b = tmp;
    return true;
}
inline KelBool KelTimeEqual(const KelTime *a, const KelTime *b) { return *a == *b; }
inline KelBool KelTimeLess(const KelTime *a, const KelTime *b) { return *a < *b; }
inline void KelTimeDestruct(KelTime *) {}

// Wrapping arithmetic (two's complement, no undefined overflow).
inline KelTime KelTimeAdd_(KelTime a, KelTime b) {
    return static_cast<KelTime>(static_cast<KelUint64>(a) + static_cast<KelUint64>(b));
}
inline KelTime KelTimeSubtract_(KelTime a, KelTime b) {
    return static_cast<KelTime>(static_cast<KelUint64>(a) - static_cast<KelUint64>(b));
}
inline KelTime KelTimeMultiply_(KelInt64 n, KelInt64 factor) {
    return static_cast<KelTime>(static_cast<KelUint64>(n) * static_cast<KelUint64>(factor));
}

// Construction from units; the multiplication wraps.
inline KelTime KelTimeSecs(KelInt64 n) { return KelTimeMultiply_(n, 1000000000); }
inline KelTime KelTimeMsecs(KelInt64 n) { return KelTimeMultiply_(n, 1000000); }
inline KelTime KelTimeUsecs(KelInt64 n) { return KelTimeMultiply_(n, 1000); }

// Clocks.
KelTime KelTimeGetCurrentMonotonicTime(void);
KelTime KelTimeGetCurrentWallTime(void);  // microsecond resolution
KelBool KelTimeInitialize(void);

// Elapsed time; negative differences give 0.
KelTime KelTimeGetElapsedRelativeTo(KelTime now, KelTime start);
KelUint32 KelTimeGetElapsedMsecRelativeTo(KelTime now, KelTime start);
KelTime KelTimeGetElapsed(KelTime start);
KelUint32 KelTimeGetElapsedMsec(KelTime start);

// Turns a monotonic deadline into a relative timeout for platform calls that
// take a timeval: the time left, rounded up to whole microseconds; null for KEL_TIME_INFINITE (no timeout, out untouched) and when
// the seconds would not fit 32 bits; {0, 0} for 0 and for a deadline not later
// than now. Under the test clock the result is at most kelTimeTestClockWaitSlice.
struct timeval *KelTimeGetRelativeTimevalFromMonotonicTime(KelTime deadline, struct timeval *out);

// NTP timestamps: seconds since 1900 in the high 32 bits, the binary fraction
// of a second in the low 32 bits.
inline constexpr KelUint64 kelTimeNtpOffsetSeconds = 2208988800ULL;
KelTime *KelTimeConstructFromNtp(KelTime *time, KelUint64 ntp);
KelUint64 KelTimeGetNtp(KelTime time);

// Test clock (see the top of this file). Enabling sets its value to start;
// disabling returns to the real clock. Both are process-wide and atomic.
inline constexpr KelTime kelTimeTestClockWaitSlice = 1000000;  // 1 ms of real time
void KelTimeSetTestClock_(KelBool enabled, KelTime start);
// Moves the test clock by delta (wrapping) and returns its new value; does
// nothing and returns the real monotonic time when the test clock is off.
KelTime KelTimeAdvanceTestClock_(KelTime delta);
KelBool KelTimeIsTestClockActive_(void);
// Real time a timed wait for the monotonic deadline may block before it must
// look at the clock again: KEL_TIME_INFINITE for no deadline, 0 once the
// deadline has passed, else the time left (at most kelTimeTestClockWaitSlice
// under the test clock).
KelTime KelTimeGetWaitDurationForDeadline_(KelTime deadline);

// Calendar breakdown: the platform's calendar record and the nanosecond.
struct KelGregorianTime {
    struct tm calendar;
    KelInt32 nanosecond;
};

// Local time zone; null when the platform conversion fails.
KelGregorianTime *KelGregorianTimeConstruct(KelGregorianTime *gregorian, KelTime time);
KelGregorianTime *KelGregorianTimeConstructUTC(KelGregorianTime *gregorian, KelTime time);
inline void KelGregorianTimeDestruct(KelGregorianTime *) {}

inline KelInt KelGregorianTimeGetYear(const KelGregorianTime *g) { return g->calendar.tm_year + 1900; }
inline KelInt KelGregorianTimeGetMonth(const KelGregorianTime *g) { return g->calendar.tm_mon + 1; }
inline KelInt KelGregorianTimeGetMonthDay(const KelGregorianTime *g) { return g->calendar.tm_mday; }
inline KelInt KelGregorianTimeGetHour(const KelGregorianTime *g) { return g->calendar.tm_hour; }
inline KelInt KelGregorianTimeGetMinute(const KelGregorianTime *g) { return g->calendar.tm_min; }
inline KelInt KelGregorianTimeGetSecond(const KelGregorianTime *g) { return g->calendar.tm_sec; }
inline KelInt64 KelGregorianTimeGetNanosecond(const KelGregorianTime *g) { return g->nanosecond; }

// "YYYY-MM-DD hh:mm:ss.mmm"; returns buffer, or null when the text did not fit.
char *KelGregorianTimeGetAsString(const KelGregorianTime *gregorian, char *buffer, KelSizeT size);

#endif
